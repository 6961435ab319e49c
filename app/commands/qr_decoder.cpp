// The one QR decoder attempt over ZXing-C++: QR codes only, the first grid in ZXing's
// order whether or not it decodes (in a crop crowded with finder-like patterns, window by
// window), its raw bytes accepted only as valid UTF-8; the image inverted once when no
// grid is found, where the attempt asks for it.
#include <algorithm>
#include <climits>
#include <functional>
#include <span>

#include <ZXing/ReadBarcode.h>

#include "app/commands/qr_finders.h"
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

// What ZXing made of the first grid it found: nothing found, or its text when it decoded
// to UTF-8.
struct FirstGrid {
  bool found = false;
  std::optional<std::string> text;
};

FirstGrid zxing_first_grid(const GrayView& view, const ZXing::DecodeHints& hints) {
  const ZXing::ImageView pixels(view.pixels, static_cast<int>(view.width), static_cast<int>(view.height),
                                ZXing::ImageFormat::Lum, static_cast<int>(view.stride));
  const ZXing::Results results = ZXing::ReadBarcodes(pixels, hints);
  if (results.empty()) return {};
  if (!results.front().isValid()) return {true, std::nullopt};
  const ZXing::ByteArray& bytes = results.front().bytes();
  std::string text(bytes.begin(), bytes.end());
  if (!platform::text::is_valid_utf8(text)) return {true, std::nullopt};
  return {true, std::move(text)};
}

// The window's rectangle with everything outside its code's square painted light: a code
// turned on the page leaves corners of its neighbours in the rectangle. `pixels` holds them.
GrayView masked(const GrayView& view, const Window& w, std::vector<std::uint8_t>& pixels) {
  pixels.assign(std::size_t{w.width} * w.height, 255);
  for (std::uint32_t y = 0; y < w.height; ++y) {
    const std::uint8_t* row = view.pixels + std::size_t{w.y + y} * view.stride + w.x;
    std::uint8_t* out = pixels.data() + std::size_t{y} * w.width;
    for (std::uint32_t x = 0; x < w.width; ++x) {
      if (w.holds(w.x + x, w.y + y)) out[x] = row[x];
    }
  }
  return {pixels.data(), w.width, w.height, w.width};
}

// Up to this many finder-like patterns ZXing's own pairing is cheap (its triples number
// about a sixth of the cube); past it the image is read window by window.
constexpr std::size_t kCrowdedFinders = 100;
// The windows of likely codes read in a crowded image before it counts as holding none.
constexpr std::size_t kMaxWindows = 32;

// The first grid of the image: ZXing's on the whole of an ordinary image; on a crowded one
// the first grid of the first window that holds one, windows in the order of their corner
// finders.
FirstGrid first_grid(const GrayView& view, const ZXing::DecodeHints& hints) {
  const bool black_and_white = hints.binarizer() == ZXing::Binarizer::FixedThreshold;
  const FinderCensus census(view, black_and_white);
  if (census.finders().size() <= kCrowdedFinders) return zxing_first_grid(view, hints);
  std::vector<std::uint8_t> window_pixels;
  for (const Window& w : census.code_windows(kMaxWindows)) {
    FirstGrid first = zxing_first_grid(masked(view, w, window_pixels), hints);
    if (first.found) return first;
  }
  return {};
}

}  // namespace

std::optional<std::string> try_decode_qr(const platform::image::GrayImage& image, Polarity polarity) {
  // ZXing's dimensions are int; an image beyond them yields nothing instead of overflowing.
  if (image.width == 0 || image.height == 0 || image.width > INT_MAX || image.height > INT_MAX ||
      std::uint64_t{image.width} * image.height > INT_MAX) {
    return std::nullopt;
  }
  const std::span<const std::uint8_t> pixels(image.pixels.data(), std::size_t{image.width} * image.height);
  if (is_uniform(pixels)) return std::nullopt;
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setMaxNumberOfSymbols(1);
  hints.setReturnErrors(true);  // so a first grid that fails ends the attempt
  if (is_black_and_white(pixels)) hints.setBinarizer(ZXing::Binarizer::FixedThreshold);
  const GrayView whole{pixels.data(), image.width, image.height, image.width};
  FirstGrid first = first_grid(whole, hints);
  if (!first.found && polarity == Polarity::EitherWay) {
    const std::vector<std::uint8_t> negative = inverted(pixels);
    first = first_grid(GrayView{negative.data(), image.width, image.height, image.width}, hints);
  }
  return std::move(first.text);
}

}  // namespace vorlane::qr
