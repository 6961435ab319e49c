// The decode_qr ladder and its binarisation helpers.
#include "app/commands/qr_ladder.h"

#include <algorithm>
#include <bitset>

#include <fmt/format.h>

namespace vorlane::qr {

namespace {

using platform::image::GrayImage;

GrayImage binarised(const GrayImage& source, std::uint8_t threshold, WhiteFrom rule) {
  GrayImage copy = source;
  apply_threshold(copy, threshold, rule);
  return copy;
}

// Which gray levels occur in an image. A binarisation turns white exactly the levels from
// its cut up, so two cuts with no level between them give the same picture.
using Levels = std::bitset<257>;  // 256 stands for "none"

Levels levels_of(const GrayImage& image) {
  const std::uint64_t n = std::uint64_t{image.width} * image.height;
  std::array<bool, 256> seen{};
  for (std::uint64_t i = 0; i < n; ++i) seen[image.pixels[i]] = true;
  Levels levels;
  for (int v = 0; v < 256; ++v) levels[v] = seen[v];
  levels[256] = true;
  return levels;
}

// The lowest level that turns white at `cut` (256: none does).
int first_white(const Levels& levels, int cut) {
  while (!levels[cut]) ++cut;
  return cut;
}

// One binarised attempt of the six on an image.
struct Binarisation {
  std::uint8_t threshold;
  WhiteFrom rule;
  bool worth_decoding;  // neither of one level nor the same picture as an earlier one

  int cut() const { return rule == WhiteFrom::AboveThreshold ? threshold + 1 : threshold; }
};
using Binarisations = std::array<Binarisation, 1 + kQrThresholds.size()>;

// Otsu's threshold, then the fixed ones. The 2x enlargement holds the same levels, each
// four times as often, so it has the same Otsu threshold and the same repeats.
Binarisations plan_binarisations(const Levels& levels, std::uint8_t otsu) {
  Binarisations plan{};
  plan[0] = {otsu, WhiteFrom::AboveThreshold, false};
  for (std::size_t i = 0; i < kQrThresholds.size(); ++i) plan[i + 1] = {kQrThresholds[i], WhiteFrom::Threshold, false};
  const int all_white = first_white(levels, 0);
  Levels pictures_tried;
  for (Binarisation& b : plan) {
    const int first = first_white(levels, b.cut());
    b.worth_decoding = first != all_white && first != 256 && !pictures_tried[first];
    pictures_tried[first] = true;
  }
  return plan;
}

bool any_worth_decoding(const Binarisations& plan) {
  return std::any_of(plan.begin(), plan.end(), [](const Binarisation& b) { return b.worth_decoding; });
}

// Which image the six binarised attempts work on: it names them in the success lines, and
// only the attempts on the gray image announce themselves.
enum class Source { Gray, Enlarged };

// Light-on-dark codes are read on the gray image; on the enlargement, whose passes cost
// four times as much, only dark on light is looked for.
Polarity polarity_on(Source kind) { return kind == Source::Gray ? Polarity::EitherWay : Polarity::DarkOnLight; }

std::optional<std::string> binarised_attempts(const GrayImage& source, Source kind, const Binarisations& plan,
                                              const QrDecoder& decoder, const LineSink& lines) {
  const bool announce = kind == Source::Gray;
  const std::string_view label = kind == Source::Gray ? "" : "2x+";
  for (const Binarisation& b : plan) {
    if (announce) {
      lines(b.rule == WhiteFrom::AboveThreshold ? fmt::format("[vorlane] trying Otsu threshold ({})...", b.threshold)
                                                : fmt::format("[vorlane] trying threshold {}...", b.threshold));
    }
    if (!b.worth_decoding) continue;
    // Otsu's threshold is the last level of the dark class: with the fixed rule a two-level
    // image would turn all white.
    if (auto text = decoder(binarised(source, b.threshold, b.rule), polarity_on(kind))) {
      const std::string_view name = b.rule == WhiteFrom::AboveThreshold ? "otsu" : "thresh";
      lines(fmt::format("[vorlane] QR decoded ({}{} {}): {}", label, name, b.threshold, *text));
      return text;
    }
  }
  return std::nullopt;
}

std::optional<std::string> run_ladder(const GrayImage& gray, const QrDecoder& decoder, const LineSink& lines) {
  lines("[vorlane] trying raw grayscale...");
  if (auto text = decoder(gray, Polarity::EitherWay)) {
    lines(fmt::format("[vorlane] QR decoded (raw): {}", *text));
    return text;
  }
  const Binarisations plan = plan_binarisations(levels_of(gray), otsu_threshold(gray));
  if (auto text = binarised_attempts(gray, Source::Gray, plan, decoder, lines)) return text;
  lines("[vorlane] trying 2x scale + Otsu...");
  // Every enlarged copy would be of one level or a repeat: there is nothing to decode.
  if (!any_worth_decoding(plan)) return std::nullopt;
  // Made only now: most crops decode before this point.
  GrayImage enlarged = platform::image::enlarge_2x(gray);
  return binarised_attempts(enlarged, Source::Enlarged, plan, decoder, lines);
}

}  // namespace

core::Result<std::string, AppError> decode_qr(std::span<const std::uint8_t> image_file, const QrDecoder& decoder,
                                              const LineSink& lines) {
  lines(fmt::format("[vorlane] decode_qr called with {} bytes", image_file.size()));
  auto decoded = platform::image::decode(image_file);
  if (!decoded) return core::Err{AppError::ScreenCapture("Failed to decode image: " + decoded.error())};
  lines(fmt::format("[vorlane] decoded image for QR: {}x{}", decoded->width, decoded->height));
  GrayImage gray = platform::image::to_gray(*decoded);
  decoded->pixels = {};  // the RGBA pixels are no longer needed during the ladder
  auto text = run_ladder(gray, decoder, lines);
  if (!text) {
    lines("[vorlane] all QR strategies exhausted, no QR found");
    return core::Err{AppError::NoQrFound()};
  }
  return check_qr_text(std::move(*text));
}

std::uint8_t otsu_threshold(const GrayImage& image) {
  const std::uint64_t n = std::uint64_t{image.width} * image.height;
  std::array<std::uint32_t, 256> h{};
  for (std::uint64_t i = 0; i < n; ++i) ++h[image.pixels[i]];
  const double total = static_cast<double>(n);
  double sum = 0.0;
  for (int i = 0; i < 256; ++i) sum += static_cast<double>(i) * static_cast<double>(h[i]);
  std::uint8_t threshold = 0;
  double best = 0.0, w_b = 0.0, sum_b = 0.0;
  for (int t = 0; t < 256; ++t) {
    w_b += h[t];
    if (w_b == 0.0) continue;
    const double w_f = total - w_b;
    if (w_f == 0.0) break;
    sum_b += static_cast<double>(t) * static_cast<double>(h[t]);
    const double m_b = sum_b / w_b;
    const double m_f = (sum - sum_b) / w_f;
    const double s = (m_b - m_f) * (m_b - m_f);
    const double between = s * (w_b * w_f);
    if (between > best) {
      threshold = static_cast<std::uint8_t>(t);
      best = between;
    }
  }
  return threshold;
}

void apply_threshold(GrayImage& image, std::uint8_t threshold, WhiteFrom rule) {
  const std::uint64_t n = std::uint64_t{image.width} * image.height;
  std::uint8_t* p = image.pixels.data();
  if (rule == WhiteFrom::AboveThreshold) {
    for (std::uint64_t i = 0; i < n; ++i) p[i] = p[i] > threshold ? 255 : 0;
  } else {
    for (std::uint64_t i = 0; i < n; ++i) p[i] = p[i] >= threshold ? 255 : 0;
  }
}

core::Result<std::string, AppError> check_qr_text(std::string text) {
  if (text.find("http") == std::string::npos) return core::Err{AppError::InvalidQrUrl(std::move(text))};
  return text;
}

}  // namespace vorlane::qr
