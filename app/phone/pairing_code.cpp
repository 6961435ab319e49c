/*
 * Turns the pairing text into a QR code PNG data URL in three steps. libqrencode encodes the text,
 * render_qr paints its modules into a greyscale bitmap with a quiet zone, and encode_gray_png
 * writes that bitmap through libpng into memory, which is then base64-encoded with libsodium.
 * libpng reports errors by longjmp, so its message is parked in PngWrite before control jumps back
 * to the setjmp in encode_gray_png. Each failure becomes an AppError::WebSocket that names the
 * failed step.
 */
#include "app/phone/pairing_code.h"

#include <png.h>
#include <qrencode.h>
#include <sodium.h>

#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>

namespace vorlane::phone {

namespace {

constexpr int kModulePixels = 8;
constexpr int kQuietModules = 4;

// Text for the errno the encoder left: ERANGE and EINVAL get short texts, and anything else gets
// the system's text.
std::string qr_error_text(int error_number) {
  switch (error_number) {
    case ERANGE: return "data too long";
    case EINVAL: return "invalid character";
    default: return std::strerror(error_number);
  }
}

struct PngWrite {
  std::vector<std::uint8_t> bytes;
  std::string error;
};

// Stores the message where encode_gray_png can read it, then longjmps to its setjmp, so this
// handler never returns to libpng.
void on_png_error(png_structp png, png_const_charp message) {
  static_cast<PngWrite*>(png_get_error_ptr(png))->error = message;
  png_longjmp(png, 1);
}

void on_png_write(png_structp png, png_bytep data, png_size_t length) {
  auto* out = static_cast<PngWrite*>(png_get_io_ptr(png));
  out->bytes.insert(out->bytes.end(), data, data + length);
}

std::string base64(const std::vector<std::uint8_t>& bytes) {
  std::string out(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
  // sodium_base64_encoded_len counts a terminating NUL, and trimming at strlen drops it from the
  // string.
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

std::string pairing_text(std::string_view ip) { return "vorlane://" + std::string(ip) + ":7878"; }

core::Result<GrayImage> render_qr(std::string_view text) {
  const std::string input(text);
  // Cleared first so that a stale errno is not read after a null result.
  errno = 0;
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeString(input.c_str(), 0, QR_ECLEVEL_M, QR_MODE_8, 1), &QRcode_free);
  if (!code) return core::err(qr_error_text(errno));
  const int modules = code->width;
  GrayImage image;
  // For example, a symbol 21 modules wide gives (21 + 2 * 4) * 8 = 232 pixels a side.
  image.side = (modules + 2 * kQuietModules) * kModulePixels;
  image.pixels.assign(std::size_t(image.side) * image.side, 255);
  for (int y = 0; y < modules; ++y) {
    for (int x = 0; x < modules; ++x) {
      // Only bit 0 of each module byte marks a dark module; the other bits are ignored here.
      if ((code->data[y * modules + x] & 1) == 0) continue;
      const int left = (x + kQuietModules) * kModulePixels, top = (y + kQuietModules) * kModulePixels;
      for (int dy = 0; dy < kModulePixels; ++dy) {
        // Each dark module becomes an 8 x 8 black square, written one pixel row at a time.
        std::memset(&image.pixels[std::size_t(top + dy) * image.side + left], 0, kModulePixels);
      }
    }
  }
  return image;
}

core::Result<std::vector<std::uint8_t>> encode_gray_png(const GrayImage& image) {
  PngWrite out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &out, on_png_error, nullptr);
  if (png == nullptr) return core::err("cannot create the PNG writer");
  png_infop info = png_create_info_struct(png);
  // Holds the addresses of png and info because png_destroy_write_struct takes pointers to them;
  // it runs on every return after this point, including the one out of the setjmp branch.
  struct Cleanup {
    png_structp* png;
    png_infop* info;
    ~Cleanup() { png_destroy_write_struct(png, info); }
  } cleanup{&png, &info};
  if (info == nullptr) return core::err("cannot create the PNG header");
  // setjmp returns nonzero when on_png_error jumps back, and out.error then holds libpng's
  // message.
  if (setjmp(png_jmpbuf(png))) return core::err(out.error);
  png_set_write_fn(png, &out, on_png_write, nullptr);
  png_set_IHDR(png, info, image.side, image.side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  // Each row is side bytes, one byte per pixel, as the 8-bit greyscale header declares.
  for (int y = 0; y < image.side; ++y) {
    png_write_row(png, const_cast<png_bytep>(&image.pixels[std::size_t(y) * image.side]));
  }
  png_write_end(png, nullptr);
  return std::move(out.bytes);
}

core::Result<std::string, AppError> pairing_qr_data_url(std::string_view text) {
  auto image = render_qr(text);
  if (!image) return core::Err{AppError::WebSocket("Failed to generate QR code: " + image.error())};
  auto png = encode_gray_png(*image);
  if (!png) return core::Err{AppError::WebSocket("Failed to encode QR PNG: " + png.error())};
  return "data:image/png;base64," + base64(*png);
}

}  // namespace vorlane::phone
