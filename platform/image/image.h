// Images in memory: decode PNG/JPEG bytes (format from the leading bytes, decoded size
// limited before any pixel is decoded), 8-bit gray, 2x enlargement, crop, PNG encode
// and the private file the debug image is written to.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"

namespace platform::image {

// Decoded pixel data larger than this is refused.
inline constexpr std::uint64_t kMaxDecodedBytes = 512ull * 1024 * 1024;
// So are images of more pixels than the largest monitor, 8192x4320 (DCI 8K), whatever their
// bytes: the QR ladder makes gray, binarised and 2x enlarged copies of every pixel, and a
// tiny file can announce far more than any screen crop holds.
inline constexpr std::uint64_t kMaxDecodedPixels = 8192ull * 4320;

// 8-bit RGBA, row after row from the top-left pixel, no padding.
struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4 bytes
};

// 8-bit single channel, 0 black to 255 white.
struct GrayImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // width * height bytes

  bool operator==(const GrayImage&) const = default;
};

// Error: the decoder's text ("The image format could not be determined", ...).
core::Result<RgbaImage> decode(std::span<const std::uint8_t> bytes);

// Rec. 709 luma; alpha is ignored.
GrayImage to_gray(const RgbaImage& image);

// Nearest-neighbour resize to twice the width and height: each pixel becomes a 2x2 block.
// Width and height must be below 2^31 (decoded images are, by the size limits).
GrayImage enlarge_2x(const GrayImage& image);

// The part of `image` at (x, y) of size w x h; the rectangle must lie inside the image.
RgbaImage crop(const RgbaImage& image, std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h);

// One pass, lossless RGBA; tuned for speed on screen content rather than for size.
core::Result<std::vector<std::uint8_t>> encode_png(const RgbaImage& image);

// Writes `bytes` to a file readable by its owner only, through a temporary file beside
// `path` that is renamed over it: a link or another user's file at `path` is replaced or
// the write fails, it is never written through.
core::Result<void> write_private_file(std::span<const std::uint8_t> bytes, const std::filesystem::path& path);

// encode_png, then write_private_file.
core::Result<void> write_png_file(const RgbaImage& image, const std::filesystem::path& path);

}  // namespace platform::image
