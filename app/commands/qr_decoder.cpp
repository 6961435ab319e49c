// The one QR decoder attempt over ZXing-C++: QR codes only, the first grid in ZXing's
// order whether or not it decodes, its raw bytes accepted only as valid UTF-8; the image
// inverted once when no grid is found, where the attempt asks for it.
#include <algorithm>
#include <climits>
#include <functional>
#include <span>

#include <ZXing/ReadBarcode.h>

#include "app/commands/qr_ladder.h"
#include "platform/text/utf8.h"

namespace vorlane::qr {

namespace {

// One gray level holds no grid in either polarity: most binarised attempts on a crop
// without a code are such images, and ZXing would take two passes to say so.
bool is_uniform(std::span<const std::uint8_t> pixels) {
  return std::adjacent_find(pixels.begin(), pixels.end(), std::not_equal_to<>()) == pixels.end();
}

// Pure black and white, as the binarised attempts are: ZXing's local-average binariser
// gives such an image the same bits as a fixed threshold, which costs a fraction of it.
bool is_black_and_white(std::span<const std::uint8_t> pixels) {
  return std::all_of(pixels.begin(), pixels.end(), [](std::uint8_t p) { return p == 0 || p == 255; });
}

// Light on dark as dark on light.
std::vector<std::uint8_t> inverted(std::span<const std::uint8_t> pixels) {
  std::vector<std::uint8_t> out(pixels.begin(), pixels.end());
  for (std::uint8_t& p : out) p = static_cast<std::uint8_t>(255 - p);
  return out;
}

}  // namespace

std::optional<std::string> try_decode_qr(const platform::image::GrayImage& image, Polarity polarity) {
  // ZXing's dimensions are int; an image beyond them yields nothing instead of overflowing.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX || image.height > INT_MAX ||
      std::uint64_t{image.width} * image.height > INT_MAX) {
    return std::nullopt;
  }
  const int w = static_cast<int>(image.width), h = static_cast<int>(image.height);
  const std::span<const std::uint8_t> pixels(image.pixels.data(), std::size_t{image.width} * image.height);
  if (is_uniform(pixels)) return std::nullopt;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setMaxNumberOfSymbols(1);
  hints.setReturnErrors(true);  // so a first grid that fails ends the attempt
  if (is_black_and_white(pixels)) hints.setBinarizer(ZXing::Binarizer::FixedThreshold);
  ZXing::Results results = ZXing::ReadBarcodes(ZXing::ImageView(pixels.data(), w, h, ZXing::ImageFormat::Lum), hints);
  if (results.empty() && polarity == Polarity::EitherWay) {
    const std::vector<std::uint8_t> negative = inverted(pixels);
    results = ZXing::ReadBarcodes(ZXing::ImageView(negative.data(), w, h, ZXing::ImageFormat::Lum), hints);
  }
  if (results.empty() || !results.front().isValid()) return std::nullopt;
  const ZXing::ByteArray& bytes = results.front().bytes();
  std::string text(bytes.begin(), bytes.end());
  if (!platform::text::is_valid_utf8(text)) return std::nullopt;
  return text;
}

}  // namespace vorlane::qr
