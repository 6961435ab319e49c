/*
 * Small POSIX file helpers that report failures as the errno message text: checking whether a path
 * exists, reading a whole file that must be valid UTF-8, creating folders, and replacing a file's
 * contents. A replacement writes a hidden temporary file beside the target, flushes it to disk and
 * renames it over the target, so a reader sees either the old contents or the new ones.
 * FileDescriptor and TemporaryName close and remove what a failed step leaves behind.
 */
#include "src/utils/text_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

namespace vorlane {

namespace {

std::string errno_text(int code) { return std::system_category().message(code); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  // Closes now so that a failing close is reported; the destructor then does nothing.
  int close() {
    // fd_ becomes -1 even when close fails, so the destructor never closes the number a second
    // time.
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// Removes the temporary file unless it has been renamed into place.
class TemporaryName {
 public:
  explicit TemporaryName(std::string path) : path_(std::move(path)) {}
  ~TemporaryName() {
    // An empty path means it was released, or the file was never made.
    if (!path_.empty()) ::unlink(path_.c_str());
  }
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;
  const std::string& path() const { return path_; }
  void release() { path_.clear(); }

 private:
  std::string path_;
};

// No packaged validator in our dependency set outside GTK; strict RFC 3629 rules.
bool is_valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    const auto c = static_cast<unsigned char>(s[i]);
    std::size_t len = 0;
    unsigned cp = 0;
    unsigned min = 0;
    if (c < 0x80) {
      ++i;
      continue;
    } else if ((c & 0xE0) == 0xC0) {
      // Example: the overlong pair C0 80 decodes to 0, below min 0x80, and is rejected; F4 90 80
      // 80 decodes past 0x10FFFF and ED A0 80 to a surrogate, and both are rejected too.
      len = 2, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4, cp = c & 0x07, min = 0x10000;
    } else {
      return false;
    }
    if (i + len > s.size()) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    i += len;
  }
  return true;
}

Result<void> write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    // write may take only part of the text, so the loop resends the rest; an interrupted call is
    // retried.
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

// Makes the rename itself durable; a failure here leaves a correct file, so it is not reported.
void sync_folder(const std::filesystem::path& folder) {
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

Result<FilePresence> query_file(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) return FilePresence::Present;
  // Any error other than a missing entry, e.g. no permission, is reported instead of answered.
  if (errno == ENOENT) return FilePresence::Missing;
  return err(errno_text(errno));
}

Result<std::string> read_utf8_file(const std::filesystem::path& path) {
  FileDescriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return err(errno_text(errno));
  std::string text;
  char buffer[16384];
  for (;;) {
    const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return err(errno_text(errno));
    }
    if (n == 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  if (!is_valid_utf8(text)) return err("stream did not contain valid UTF-8");
  return text;
}

Result<void> create_folder(const std::filesystem::path& path) {
  std::error_code ec;
  // Succeeds when the folder already exists and makes every missing parent.
  std::filesystem::create_directories(path, ec);
  if (ec) return err(ec.message());
  return {};
}

Result<void> replace_file(const std::filesystem::path& path, std::string_view text) {
  // The temporary name sits in the same folder so the rename stays within one filesystem:
  // "/data/x.json" gives "/data/.x.json.XXXXXX", whose X's mkostemp replaces.
  std::string pattern = (path.parent_path() / ("." + path.filename().string() + ".XXXXXX")).string();
  FileDescriptor fd(::mkostemp(pattern.data(), O_CLOEXEC));
  if (fd.get() < 0) return err(errno_text(errno));
  TemporaryName temporary(pattern);
  if (auto w = write_all(fd.get(), text); !w) return w;
  // Flushed before the rename so the name never points at a file whose data is not on disk.
  if (::fsync(fd.get()) != 0) return err(errno_text(errno));
  if (fd.close() != 0) return err(errno_text(errno));
  if (::rename(temporary.path().c_str(), path.c_str()) != 0) return err(errno_text(errno));
  // After the rename the temporary name is the target, so it must not be removed.
  temporary.release();
  sync_folder(path.parent_path());
  return {};
}

}  // namespace vorlane
