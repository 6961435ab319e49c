// Generated QR code images for the QR, screen and capture tests and the QR benchmark.
#pragma once

#include <cstdint>
#include <cstdio>  // jpeglib.h needs FILE
#include <cstdlib>

#include <jpeglib.h>
#include <qrencode.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/image/image.h"

namespace vorlane::fixtures {

struct QrStyle {
  int module_px = 4;
  int border_modules = 4;
  std::uint8_t dark = 0;
  std::uint8_t light = 255;
};

// The QR code of `payload` (8-bit mode, any bytes) as a gray image.
inline platform::image::GrayImage qr_gray(std::string_view payload, QrStyle style = {}) {
  std::unique_ptr<QRcode, decltype(&QRcode_free)> code(
      QRcode_encodeData(static_cast<int>(payload.size()), reinterpret_cast<const unsigned char*>(payload.data()), 0,
                        QR_ECLEVEL_M),
      &QRcode_free);
  if (!code) throw std::runtime_error("QRcode_encodeData failed");
  const int modules = code->width + 2 * style.border_modules;
  const auto side = static_cast<std::uint32_t>(modules * style.module_px);
  platform::image::GrayImage out{side, side, std::vector<std::uint8_t>(std::size_t{side} * side, style.light)};
  for (int my = 0; my < code->width; ++my) {
    for (int mx = 0; mx < code->width; ++mx) {
      if ((code->data[my * code->width + mx] & 1) == 0) continue;
      for (int dy = 0; dy < style.module_px; ++dy) {
        for (int dx = 0; dx < style.module_px; ++dx) {
          const int x = (mx + style.border_modules) * style.module_px + dx;
          const int y = (my + style.border_modules) * style.module_px + dy;
          out.pixels[std::size_t(y) * side + x] = style.dark;
        }
      }
    }
  }
  return out;
}

inline platform::image::RgbaImage to_rgba(const platform::image::GrayImage& gray) {
  platform::image::RgbaImage out{gray.width, gray.height, {}};
  out.pixels.reserve(gray.pixels.size() * 4);
  for (std::uint8_t v : gray.pixels) out.pixels.insert(out.pixels.end(), {v, v, v, 255});
  return out;
}

inline std::vector<std::uint8_t> png_of(const platform::image::GrayImage& gray) {
  auto png = platform::image::encode_png(to_rgba(gray));
  if (!png) throw std::runtime_error(png.error());
  return std::move(*png);
}

// A colour JPEG of the image (alpha dropped) at `quality` 1 to 100.
inline std::vector<std::uint8_t> jpeg_of(const platform::image::RgbaImage& img, int quality) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = img.width;
  cinfo.image_height = img.height;
  cinfo.input_components = 4;
  cinfo.in_color_space = JCS_EXT_RGBX;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < img.height) {
    auto* row = const_cast<JSAMPLE*>(img.pixels.data()) + std::size_t{cinfo.next_scanline} * img.width * 4;
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  jpeg_destroy_compress(&cinfo);
  std::free(buffer);
  return out;
}

// The link of invoice `n` on a sheet: short enough for version 3 codes (29 modules).
inline std::string sheet_link(int n) { return "https://portal.zra.org.zm/i/" + std::to_string(100000 + n); }

// A sheet of `across` x `across` codes of sheet_link(0) onwards, row by row, each with its
// own quiet zone and nothing between them: a page of several invoices.
inline platform::image::GrayImage qr_sheet(int across, QrStyle style = {.module_px = 2}) {
  const platform::image::GrayImage first = qr_gray(sheet_link(0), style);
  const std::uint32_t side = first.width * static_cast<std::uint32_t>(across);
  platform::image::GrayImage out{side, side, std::vector<std::uint8_t>(std::size_t{side} * side, style.light)};
  for (int n = 0; n < across * across; ++n) {
    const platform::image::GrayImage code = qr_gray(sheet_link(n), style);
    if (code.width != first.width) throw std::runtime_error("sheet codes differ in size");
    const std::size_t left = std::size_t(n % across) * code.width, top = std::size_t(n / across) * code.height;
    for (std::uint32_t y = 0; y < code.height; ++y) {
      std::copy_n(code.pixels.data() + std::size_t{y} * code.width, code.width,
                  out.pixels.data() + (top + y) * side + left);
    }
  }
  return out;
}

// A `side` x `side` tile of finder-like squares (a dark ring, a light ring and a 3x3 dark
// core, seven modules of `module_px` a side) with `gap_modules` between them, and no code.
inline platform::image::GrayImage finder_tile(std::uint32_t side, std::uint32_t module_px = 2,
                                              std::uint32_t gap_modules = 3) {
  platform::image::GrayImage out{side, side, std::vector<std::uint8_t>(std::size_t{side} * side, 255)};
  const std::uint32_t pitch = (7 + gap_modules) * module_px;
  for (std::uint32_t y = 0; y < side; ++y) {
    for (std::uint32_t x = 0; x < side; ++x) {
      const std::uint32_t my = y % pitch / module_px, mx = x % pitch / module_px;
      if (mx >= 7 || my >= 7) continue;
      const bool ring = mx == 0 || mx == 6 || my == 0 || my == 6;
      const bool core = mx >= 2 && mx <= 4 && my >= 2 && my <= 4;
      if (ring || core) out.pixels[std::size_t{y} * side + x] = 0;
    }
  }
  return out;
}

}  // namespace vorlane::fixtures
