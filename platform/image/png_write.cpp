// PNG encoding to memory: one libpng pass into a buffer reserved for the largest possible
// result, with settings chosen for screen content.
#include <png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

#include <fmt/format.h>

#include "platform/image/image.h"

namespace platform::image {

namespace {

// Everything libpng touches lives here, outside the frame that calls setjmp, so nothing
// is left indeterminate when it longjmps back on an error.
struct PngWriteJob {
  const RgbaImage* image = nullptr;
  std::vector<std::uint8_t> out;
  char message[200] = {};
  png_structp png = nullptr;
  png_infop info = nullptr;
};

void on_error(png_structp png, png_const_charp message) {
  auto* job = static_cast<PngWriteJob*>(png_get_error_ptr(png));
  std::strncpy(job->message, message, sizeof job->message - 1);
  png_longjmp(png, 1);
}

void on_warning(png_structp, png_const_charp) {}

// Appends within the capacity reserved up front; never reallocates under libpng.
void append(png_structp png, png_bytep data, png_size_t length) {
  auto* job = static_cast<PngWriteJob*>(png_get_io_ptr(png));
  if (job->out.capacity() - job->out.size() < length) png_error(png, "the output outgrew its bound");
  job->out.insert(job->out.end(), data, data + length);
}

void flush(png_structp) {}

// The largest PNG stream of the image (libpng's own bound for the same pixels).
std::size_t size_bound(const RgbaImage& image) {
  png_image shape{};
  shape.width = image.width;
  shape.height = image.height;
  shape.format = PNG_FORMAT_RGBA;
  return PNG_IMAGE_PNG_SIZE_MAX(shape);
}

bool run_write(PngWriteJob& job) {
  if (setjmp(png_jmpbuf(job.png))) return false;
  const RgbaImage& image = *job.image;
  png_set_write_fn(job.png, &job, append, flush);
  png_set_IHDR(job.png, job.info, image.width, image.height, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
  // Screens are mostly runs of equal pixels, which run-length matching at level 1 finds at
  // a small part of the cost of a full search (on photographs that search mostly fails
  // anyway). Per row, libpng keeps text rows unfiltered, where runs are longest, and
  // gives photographic rows the Sub filter: the reply is a third smaller than with either
  // filter alone, and every byte of it crosses the bridge as text.
  png_set_filter(job.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_NONE | PNG_FILTER_SUB);
  png_set_compression_level(job.png, 1);
  png_set_compression_strategy(job.png, Z_RLE);
  png_set_compression_buffer_size(job.png, 1 << 17);
  png_write_info(job.png, job.info);
  const std::size_t stride = std::size_t{image.width} * 4;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    png_write_row(job.png, const_cast<png_bytep>(image.pixels.data() + y * stride));
  }
  png_write_end(job.png, nullptr);
  return true;
}

}  // namespace

core::Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image) {
  if (image.pixels.size() != std::size_t{image.width} * image.height * 4) {
    return core::err(
        fmt::format("PNG: {} bytes of pixels for a {}x{} image", image.pixels.size(), image.width, image.height));
  }
  PngWriteJob job;
  job.image = &image;
  job.out.reserve(size_bound(image));
  job.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &job, on_error, on_warning);
  if (job.png == nullptr) return core::err("PNG: out of memory");
  job.info = png_create_info_struct(job.png);
  const bool ok = job.info != nullptr && run_write(job);
  png_destroy_write_struct(&job.png, &job.info);
  if (!ok) return core::err(fmt::format("PNG: {}", job.message[0] != 0 ? job.message : "out of memory"));
  return std::move(job.out);
}

core::Result<void> write_png_file(const RgbaImage& image, const std::filesystem::path& path) {
  auto png = encode_png(image);
  if (!png) return core::err(png.error());
  return write_private_file(*png, path);
}

}  // namespace platform::image
