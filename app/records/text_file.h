// Whole-file text I/O for the settings and statistics files: a presence query that treats
// only "no such file" as absence, a bounded UTF-8 read of regular files, replacement
// through a renamed temporary file so that readers never see a torn file, a rename that
// never replaces, and an advisory lock that writers in several processes share. Errors are
// the system's texts.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "core/result.h"

namespace vorlane {

enum class FilePresence { Present, Missing };

core::Result<FilePresence> query_file(const std::filesystem::path& path);

// Larger settings or statistics files are refused unread.
inline constexpr std::size_t kMaxTextFileSize = std::size_t{16} * 1024 * 1024;

// Fails on anything but a regular file (a FIFO or a device is never opened for a read that
// could block or never end) of at most kMaxTextFileSize bytes of valid UTF-8.
core::Result<std::string> read_utf8_file(const std::filesystem::path& path);

// The folder and every missing parent; an existing folder is success.
core::Result<void> create_folder(const std::filesystem::path& path);

// Writes a temporary file beside `path`, flushes it to disk and renames it over `path`.
// Temporaries of earlier writes that were stopped (older than a minute) are removed first.
core::Result<void> replace_file(const std::filesystem::path& path, std::string_view text);

enum class RenameOutcome { Renamed, SourceMissing, TargetTaken };

// Renames the entry `from` of `folder` to `to` in one step. An entry already named `to`,
// even a dangling link, is never replaced (TargetTaken); a link named `from` is moved
// itself, never what it points to.
core::Result<RenameOutcome> rename_without_replacing(const std::filesystem::path& folder, std::string_view from,
                                                     std::string_view to);

// An exclusive advisory lock (flock) on `lock_file`, created when missing and kept on
// disk; held until the object goes. It excludes holders in other processes and other
// holders in this one; acquiring waits until the holder lets go.
class FileLock {
 public:
  static core::Result<FileLock> acquire(const std::filesystem::path& lock_file);
  FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  FileLock& operator=(FileLock&&) = delete;
  FileLock(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_;
};

}  // namespace vorlane
