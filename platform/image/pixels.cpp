// Pixel operations on decoded images: gray conversion, 2x enlargement and crop.
#include <cstring>

#include "platform/image/image.h"

namespace platform::image {

// Each output byte comes from the first three bytes of each 4-byte input pixel, and the fourth is
// stepped over, so `pixels` must hold width * height * 4 bytes.
GrayImage to_gray(const RgbaImage& image) {
  GrayImage out{image.width, image.height, {}};
  const std::size_t n = std::size_t{image.width} * image.height;
  out.pixels.resize(n);
  const std::uint8_t* p = image.pixels.data();
  for (std::size_t i = 0; i < n; ++i, p += 4) {
    // Rec. 709 weights in ten-thousandths, rounded to nearest.
    std::uint32_t luma = 2126u * p[0] + 7152u * p[1] + 722u * p[2];
    // Adding 5000 before dividing rounds to nearest. Pure green (0, 255, 0) gives 1823760, then
    // 1828760 / 10000 = 182. White gives exactly 2550000 and stays 255.
    out.pixels[i] = static_cast<std::uint8_t>((luma + 5000) / 10000);
  }
  return out;
}

// Each source row is doubled sideways into an even output row, and that row is then copied whole
// to the odd row below: a 2x1 row [a b] becomes [a a b b] twice.
GrayImage enlarge_2x(const GrayImage& image) {
  const std::size_t w = image.width, h = image.height, w2 = w * 2;
  GrayImage out{static_cast<std::uint32_t>(w2), static_cast<std::uint32_t>(h * 2), {}};
  out.pixels.resize(w2 * h * 2);
  for (std::size_t y = 0; y < h; ++y) {
    const std::uint8_t* src = image.pixels.data() + y * w;
    std::uint8_t* row = out.pixels.data() + 2 * y * w2;
    for (std::size_t x = 0; x < w; ++x) row[2 * x] = row[2 * x + 1] = src[x];
    std::memcpy(row + w2, row, w2);
  }
  return out;
}

RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  RgbaImage out{w, h, {}};
  const std::size_t row_bytes = std::size_t{w} * 4, src_stride = std::size_t{image.width} * 4;
  out.pixels.resize(row_bytes * h);
  for (std::uint32_t j = 0; j < h; ++j) {
    // Row j starts y + j rows down and x pixels in. With x = 2 and y = 1 in a 10-pixel-wide image,
    // the first copied row begins at byte 48.
    std::memcpy(out.pixels.data() + j * row_bytes,
                image.pixels.data() + (std::size_t{y} + j) * src_stride + std::size_t{x} * 4, row_bytes);
  }
  return out;
}

}  // namespace platform::image
