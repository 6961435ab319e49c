// Decoding image files held in memory. The format comes from the leading bytes only, and
// the RGBA8 size and pixel count of the result are checked against the limits before any
// pixel is decoded.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <fmt/format.h>

#include "platform/image/image.h"
#include "platform/image/png_handle.h"

namespace platform::image {

namespace {

// Decodes a PNG or JPEG file held in memory into RGBA8 pixels, choosing the decoder from its
// signature bytes alone. Each decoder reads the header first, passes the output size to
// check_limit, and only then sizes the pixel buffer and decodes. The JPEG path keeps all state
// that libjpeg changes in a JpegJob, so an error that longjmps out of run_jpeg leaves it usable,
// and decode_jpeg destroys the decompressor whichever way run_jpeg returned.
enum class Format { Png, Jpeg, Unknown };

// Input shorter than a signature, including empty input, cannot match it and ends as Unknown.
Format sniff(std::span<const std::uint8_t> bytes) {
  static constexpr std::uint8_t kPng[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  static constexpr std::uint8_t kJpeg[] = {0xff, 0xd8, 0xff};
  auto starts_with = [&](std::span<const std::uint8_t> sig) {
    return bytes.size() >= sig.size() && std::memcmp(bytes.data(), sig.data(), sig.size()) == 0;
  };
  if (starts_with(kPng)) return Format::Png;
  if (starts_with(kJpeg)) return Format::Jpeg;
  return Format::Unknown;
}

core::Result<void> check_limit(std::uint32_t width, std::uint32_t height) {
  // The product is taken in 64 bits: 70000x70000 pixels need 19,600,000,000 bytes, which would
  // wrap in 32 bits and could slip under the limit.
  std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (bytes > kMaxDecodedBytes) {
    return core::err(fmt::format("The image of {}x{} pixels exceeds the limit of {} bytes of decoded data", width,
                                 height, kMaxDecodedBytes));
  }
  if (std::uint64_t{width} * height > kMaxDecodedPixels) {
    return core::err(
        fmt::format("The image of {}x{} pixels exceeds the limit of {} pixels", width, height, kMaxDecodedPixels));
  }
  return {};
}

core::Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  detail::PngHandle reader;
  // Only the header is parsed here; on failure libpng leaves its reason in image.message.
  if (!png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size())) {
    return core::err(fmt::format("PNG: {}", reader.image.message));
  }
  if (auto limit = check_limit(reader.image.width, reader.image.height); !limit) return core::err(limit.error());
  // Asking for RGBA makes libpng convert every pixel to 4 bytes, which matches the buffer of
  // width*height*4 sized below; stride 0 lets libpng derive the row length from width and format.
  reader.image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = reader.image.width;
  out.height = reader.image.height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  if (!png_image_finish_read(&reader.image, nullptr, out.pixels.data(), 0, nullptr)) {
    return core::err(fmt::format("PNG: {}", reader.image.message));
  }
  return out;
}

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

// The cast holds because mgr is the first member of JpegErrors and cinfo->err points at it; the
// longjmp lands in the setjmp of run_jpeg.
void jpeg_fail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  cinfo->err->format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

// Drops libjpeg's warning messages instead of printing them.
void jpeg_quiet(j_common_ptr, int) {}

// Everything the decompression changes lives here, outside the frame that calls setjmp,
// so that nothing is left indeterminate when libjpeg longjmps back on an error.
struct JpegJob {
  std::span<const std::uint8_t> bytes;
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  RgbaImage out;
  std::string error;
};

bool run_jpeg(JpegJob& job) {
  job.cinfo.err = jpeg_std_error(&job.errors.mgr);
  job.errors.mgr.error_exit = jpeg_fail;
  job.errors.mgr.emit_message = jpeg_quiet;
  // setjmp returns 0 on the direct call and nonzero only when jpeg_fail jumps back after an error.
  if (setjmp(job.errors.jump)) {
    job.error = fmt::format("JPEG: {}", job.errors.message);
    return false;
  }
  jpeg_create_decompress(&job.cinfo);
  jpeg_mem_src(&job.cinfo, job.bytes.data(), static_cast<unsigned long>(job.bytes.size()));
  jpeg_read_header(&job.cinfo, TRUE);
  // The colour space must be set before the output dimensions are calculated, and the limit is
  // checked before start_decompress commits to decoding.
  job.cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(&job.cinfo);
  if (auto limit = check_limit(job.cinfo.output_width, job.cinfo.output_height); !limit) {
    job.error = limit.error();
    return false;
  }
  jpeg_start_decompress(&job.cinfo);
  job.out.width = job.cinfo.output_width;
  job.out.height = job.cinfo.output_height;
  job.out.pixels.resize(std::size_t{job.out.width} * job.out.height * 4);
  while (job.cinfo.output_scanline < job.cinfo.output_height) {
    // Each row starts at scanline*width*4, e.g. row 3 of a 10-pixel-wide image at byte 120.
    JSAMPROW row = job.out.pixels.data() + std::size_t{job.cinfo.output_scanline} * job.out.width * 4;
    jpeg_read_scanlines(&job.cinfo, &row, 1);
  }
  jpeg_finish_decompress(&job.cinfo);
  return true;
}

core::Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  JpegJob job;
  job.bytes = bytes;
  const bool ok = run_jpeg(job);
  // Runs on success, on a limit failure and after a longjmp alike, since run_jpeg never destroys
  // the decompressor itself.
  jpeg_destroy_decompress(&job.cinfo);
  if (!ok) return core::err(std::move(job.error));
  return std::move(job.out);
}

}  // namespace

core::Result<RgbaImage> decode(std::span<const std::uint8_t> bytes) {
  switch (sniff(bytes)) {
    case Format::Png: return decode_png(bytes);
    case Format::Jpeg: return decode_jpeg(bytes);
    case Format::Unknown: break;
  }
  return core::err("The image format could not be determined");
}

}  // namespace platform::image
