// PNG encoding to memory, and the private, replace-by-rename file write.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "platform/image/image.h"
#include "platform/image/png_handle.h"

namespace vorlane::image {

namespace {

std::string errno_text(int e) { return std::strerror(e); }

Result<void> write_all(int fd, std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return err(errno_text(errno));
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

Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  detail::PngHandle writer;
  writer.image.width = image.width;
  writer.image.height = image.height;
  writer.image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&writer.image, nullptr, &size, 0, image.pixels.data(), 0, nullptr)) {
    return err(fmt::format("PNG: {}", writer.image.message));
  }
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&writer.image, out.data(), &size, 0, image.pixels.data(), 0, nullptr)) {
    return err(fmt::format("PNG: {}", writer.image.message));
  }
  out.resize(size);
  return out;
}

Result<void> write_png_file(const RgbaImage& image, const std::filesystem::path& path) {
  auto png = encode_png(image);
  if (!png) return err(png.error());
  TempFile temp{path.string() + ".XXXXXX"};
  // mkstemp creates the file new (O_EXCL) with mode 0600, so no planted name is followed.
  temp.fd = ::mkstemp(temp.path.data());
  if (temp.fd < 0) {
    int e = errno;
    temp.path.clear();
    return err(fmt::format("{}: {}", path.string(), errno_text(e)));
  }
  if (auto w = write_all(temp.fd, *png); !w) return err(fmt::format("{}: {}", path.string(), w.error()));
  if (::close(temp.fd) != 0) {
    temp.fd = -1;
    return err(fmt::format("{}: {}", path.string(), errno_text(errno)));
  }
  temp.fd = -1;
  if (::rename(temp.path.c_str(), path.c_str()) != 0) return err(fmt::format("{}: {}", path.string(), errno_text(errno)));
  temp.keep = true;
  return {};
}

}  // namespace vorlane::image
