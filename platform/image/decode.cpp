// Decoding image files held in memory. The format comes from the leading bytes only, and
// the RGBA8 size of the result is checked against the limit before any pixel is decoded.
#include <csetjmp>
#include <cstdio>
#include <cstring>

#include <jpeglib.h>

#include <fmt/format.h>

#include "platform/image/image.h"
#include "platform/image/png_handle.h"

namespace vorlane::image {

namespace {

enum class Format { Png, Jpeg, Unknown };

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

Result<void> check_limit(std::uint32_t width, std::uint32_t height) {
  std::uint64_t bytes = std::uint64_t{width} * height * 4;
  if (bytes > kMaxDecodedBytes) {
    return err(fmt::format("The image of {}x{} pixels exceeds the limit of {} bytes of decoded data", width, height,
                           kMaxDecodedBytes));
  }
  return {};
}

Result<RgbaImage> decode_png(std::span<const std::uint8_t> bytes) {
  detail::PngHandle reader;
  if (!png_image_begin_read_from_memory(&reader.image, bytes.data(), bytes.size())) {
    return err(fmt::format("PNG: {}", reader.image.message));
  }
  if (auto limit = check_limit(reader.image.width, reader.image.height); !limit) return err(limit.error());
  reader.image.format = PNG_FORMAT_RGBA;
  RgbaImage out;
  out.width = reader.image.width;
  out.height = reader.image.height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  if (!png_image_finish_read(&reader.image, nullptr, out.pixels.data(), 0, nullptr)) {
    return err(fmt::format("PNG: {}", reader.image.message));
  }
  return out;
}

struct JpegErrors {
  jpeg_error_mgr mgr;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr cinfo) {
  auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
  cinfo->err->format_message(cinfo, errors->message);
  std::longjmp(errors->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// libjpeg reports errors by longjmp: nothing with a destructor may be created between the
// setjmp and the end of the decompression except `out`, which outlives both.
Result<RgbaImage> decode_jpeg(std::span<const std::uint8_t> bytes) {
  RgbaImage out;
  jpeg_decompress_struct cinfo{};
  JpegErrors errors{};
  cinfo.err = jpeg_std_error(&errors.mgr);
  errors.mgr.error_exit = jpeg_fail;
  errors.mgr.emit_message = jpeg_quiet;
  if (setjmp(errors.jump)) {
    jpeg_destroy_decompress(&cinfo);
    return err(fmt::format("JPEG: {}", errors.message));
  }
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_calc_output_dimensions(&cinfo);
  if (auto limit = check_limit(cinfo.output_width, cinfo.output_height); !limit) {
    jpeg_destroy_decompress(&cinfo);
    return err(limit.error());
  }
  jpeg_start_decompress(&cinfo);
  out.width = cinfo.output_width;
  out.height = cinfo.output_height;
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = out.pixels.data() + std::size_t{cinfo.output_scanline} * out.width * 4;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return out;
}

}  // namespace

Result<RgbaImage> decode(std::span<const std::uint8_t> bytes) {
  switch (sniff(bytes)) {
    case Format::Png:
      return decode_png(bytes);
    case Format::Jpeg:
      return decode_jpeg(bytes);
    case Format::Unknown:
      break;
  }
  return err("The image format could not be determined");
}

}  // namespace vorlane::image
