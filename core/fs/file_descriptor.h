// An owned POSIX file descriptor, and the fsync of a folder that makes a rename in it
// durable.
#pragma once

#include <unistd.h>

#include <filesystem>

namespace core {

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Closes now so that a failing close is reported; the destructor then does nothing.
  int close() {
    const int r = ::close(fd_);
    fd_ = -1;
    return r;
  }

 private:
  int fd_;
};

// A failure here leaves a correct folder whose last rename may not survive a power cut,
// so it is not reported.
void sync_folder(const std::filesystem::path& folder);

}  // namespace core
