// The one QR decoder attempt over ZXing-C++: QR codes only, the first grid in ZXing's
// order whether or not it decodes, its raw bytes accepted only as valid UTF-8; the image
// inverted once when no grid is found.
#include <climits>
#include <span>

#include <ZXing/ReadBarcode.h>

#include "src/commands/qr_ladder.h"

namespace vorlane::qr {

namespace {

// No packaged validator in our dependencies; this follows RFC 3629 (no overlong forms,
// no surrogates, nothing above U+10FFFF).
bool is_valid_utf8(const std::vector<std::uint8_t>& s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const std::uint8_t c = s[i];
    std::size_t len;
    std::uint8_t lo = 0x80, hi = 0xbf;  // bounds of the second byte
    if (c < 0x80) {
      ++i;
      continue;
    } else if (c >= 0xc2 && c <= 0xdf) {
      len = 2;
    } else if (c >= 0xe0 && c <= 0xef) {
      len = 3;
      if (c == 0xe0) lo = 0xa0;
      if (c == 0xed) hi = 0x9f;
    } else if (c >= 0xf0 && c <= 0xf4) {
      len = 4;
      if (c == 0xf0) lo = 0x90;
      if (c == 0xf4) hi = 0x8f;
    } else {
      return false;
    }
    if (n - i < len) return false;
    if (s[i + 1] < lo || s[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if ((s[i + k] & 0xc0) != 0x80) return false;
    }
    i += len;
  }
  return true;
}

// Light on dark as dark on light.
std::vector<std::uint8_t> inverted(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.size());
  for (std::size_t i = 0; i < pixels.size(); ++i) out[i] = static_cast<std::uint8_t>(255 - pixels[i]);
  return out;
}

}  // namespace

std::optional<std::string> try_decode_qr(const image::GrayImage& image) {
  // ZXing's dimensions are int; an image beyond them yields nothing instead of overflowing.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX || image.height > INT_MAX ||
      std::uint64_t{image.width} * image.height > INT_MAX) {
    return std::nullopt;
  }
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setMaxNumberOfSymbols(1);
  hints.setReturnErrors(true);  // so a first grid that fails ends the attempt
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const std::size_t n = std::size_t{image.width} * image.height;
  ZXing::Results results = ZXing::ReadBarcodes(ZXing::ImageView(image.pixels.data(), w, h, ZXing::ImageFormat::Lum), hints);
  if (results.empty()) {
    const std::vector<std::uint8_t> negative = inverted(std::span(image.pixels.data(), n));
    results = ZXing::ReadBarcodes(ZXing::ImageView(negative.data(), w, h, ZXing::ImageFormat::Lum), hints);
  }
  if (results.empty() || !results.front().isValid()) return std::nullopt;
  const ZXing::ByteArray& bytes = results.front().bytes();
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace vorlane::qr
