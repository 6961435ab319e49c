// Whole-file reads, atomic replacement and the writers' lock file.
#include "app/records/text_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <memory>
#include <system_error>

#include "core/fs/file_descriptor.h"
#include "platform/text/utf8.h"

namespace vorlane {

namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

// Removes the temporary file unless it has been renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  ~TemporaryName() {
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

core::Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::err(errno_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// A folder reads as the system says ("Is a directory"); other non-regular files and
// oversized ones are refused.
core::Result<void> regular_file_fault(const struct stat& info) {
  if (S_ISDIR(info.st_mode)) return core::err(errno_text(EISDIR));
  if (!S_ISREG(info.st_mode)) return core::err("not a regular file");
  if (static_cast<std::uintmax_t>(info.st_size) > kMaxTextFileSize) return core::err(errno_text(EFBIG));
  return {};
}

// ".NAME.XXXXXX": the temporary name replace_file gives mkostemp for NAME.
bool is_temporary_of(std::string_view entry, std::string_view name) {
  constexpr std::size_t kRandom = 6;
  if (entry.size() != name.size() + 2 + kRandom || entry[0] != '.' || entry.substr(1, name.size()) != name ||
      entry[1 + name.size()] != '.') {
    return false;
  }
  for (char c : entry.substr(2 + name.size())) {
    const bool alnum = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    if (!alnum) return false;
  }
  return true;
}

// Temporaries of `path` left by a write that was stopped between creating and renaming
// its file. Younger ones may belong to a write still under way in a process that takes no
// lock, so they stay. Failures change nothing for the write and are not reported.
void remove_stale_temporaries(const std::filesystem::path& path) {
  constexpr std::time_t kStaleAfterSeconds = 60;
  const std::string folder = path.parent_path().string();
  const std::string name = path.filename().string();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (dir == nullptr) return;
  const int dir_fd = ::dirfd(dir.get());
  const std::time_t now = std::time(nullptr);
  while (const dirent* entry = ::readdir(dir.get())) {
    if (!is_temporary_of(entry->d_name, name)) continue;
    struct stat info {};
    if (::fstatat(dir_fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISREG(info.st_mode) && now - info.st_mtime > kStaleAfterSeconds) ::unlinkat(dir_fd, entry->d_name, 0);
  }
}

}  // namespace

core::Result<FilePresence> query_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return FilePresence::Present;
  if (errno == ENOENT) return FilePresence::Missing;
  return core::err(errno_text(errno));
}

core::Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  // Checked before opening, so that no FIFO or device is opened at all, and again on the
  // descriptor (opened without blocking), so that a swap in between changes nothing.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return core::err(errno_text(errno));
  if (auto refused = regular_file_fault(info); !refused) return core::err(std::move(refused).error());
  core::FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  if (fd.get() < 0) return core::err(errno_text(errno));
  if (::fstat(fd.get(), &info) != 0) return core::err(errno_text(errno));
  if (auto refused = regular_file_fault(info); !refused) return core::err(std::move(refused).error());
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return core::err(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
    if (text.size() > kMaxTextFileSize) return core::err(errno_text(EFBIG));  // it grew while read
  }
  if (!platform::text::is_valid_utf8(text)) return core::err("stream did not contain valid UTF-8");
  return text;
}

core::Result<void> create_folder(const std::filesystem::path& path) {
  std::error_code ec;
  std::filesystem::create_directories(path, ec);
  if (ec) return core::err(ec.message());
  return {};
}

core::Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
  remove_stale_temporaries(path);
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  core::FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return core::err(errno_text(errno));
  TemporaryName temporary(pattern);
  if (auto w = write_all(fd.get(), text); !w) return w;
  if (::fsync(fd.get()) != 0) return core::err(errno_text(errno));
  if (fd.close() != 0) return core::err(errno_text(errno));
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return core::err(errno_text(errno));
  temporary.release();
  core::sync_folder(path.parent_path());
  return {};
}

core::Result<RenameOutcome> rename_without_replacing(const std::filesystem::path& folder, std::string_view from,
                                                     std::string_view to) {
  // Both names are taken relative to one descriptor of the folder, so that a folder
  // swapped between the two lookups cannot split the move across two places.
  core::FileDescriptor dir(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
  if (dir.get() < 0) {
    if (errno == ENOENT) return RenameOutcome::SourceMissing;
    return core::err(errno_text(errno));
  }
  const std::string source(from);
  const std::string target(to);
  if (::renameat2(dir.get(), source.c_str(), dir.get(), target.c_str(), RENAME_NOREPLACE) != 0) {
    if (errno == ENOENT) return RenameOutcome::SourceMissing;
    if (errno == EEXIST) return RenameOutcome::TargetTaken;
    return core::err(errno_text(errno));
  }
  core::sync_folder(folder);
  return RenameOutcome::Renamed;
}

core::Result<FileLock> FileLock::acquire(const std::filesystem::path& lock_file) {
  const int fd = ::open(lock_file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return core::err(errno_text(errno));
  FileLock lock(fd);
  // Blocking: the kernel hands the lock to a waiter when it is let go, where polling
  // would let a busy holder take it again and again. A holder keeps it for one read and
  // write; one that is killed lets go with its descriptors.
  while (::flock(fd, LOCK_EX) != 0) {
    if (errno != EINTR) return core::err(errno_text(errno));
  }
  return lock;
}

FileLock::~FileLock() {
  if (fd_ >= 0) ::close(fd_);  // closing the last descriptor lets go of the lock
}

}  // namespace vorlane
