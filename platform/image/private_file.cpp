// Writing a file readable by its owner only, through a temporary file renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/image/image.h"

namespace platform::image {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

core::Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return core::err(errno_text(errno));
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return {};
}

// Removes the temporary file unless it was renamed into place.
struct TempFile {
  std::string path;
  int fd = -1;
  bool keep = false;
  ~TempFile() {
    if (fd >= 0) ::close(fd);
    if (!keep && !path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

core::Result<void> write_private_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path) {
  TempFile temp{path.string() + ".XXXXXX"};
  // mkstemp creates the file new (O_EXCL) with mode 0600, so no planted name is followed.
  temp.fd = ::mkstemp(temp.path.data());
  if (temp.fd < 0) {
    int e = errno;
    temp.path.clear();
    return core::err(fmt::format("{}: {}", path.string(), errno_text(e)));
  }
  if (auto w = write_all(temp.fd, bytes); !w) return core::err(fmt::format("{}: {}", path.string(), w.error()));
  if (::close(temp.fd) != 0) {
    temp.fd = -1;
    return core::err(fmt::format("{}: {}", path.string(), errno_text(errno)));
  }
  temp.fd = -1;
  if (::rename(temp.path.c_str(), path.c_str()) != 0)
    return core::err(fmt::format("{}: {}", path.string(), errno_text(errno)));
  temp.keep = true;
  return {};
}

}  // namespace platform::image
