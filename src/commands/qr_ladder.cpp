// The decode_qr ladder and its binarisation helpers.
#include "src/commands/qr_ladder.h"

#include <fmt/format.h>

namespace vorlane::qr {

namespace {

using image::GrayImage;

// Works on a copy, so the source stays intact for the next threshold.
GrayImage binarised(const GrayImage& source, std::uint8_t threshold, WhiteFrom rule) {
  GrayImage copy = source;
  apply_threshold(copy, threshold, rule);
  return copy;
}

// Which image the six binarised attempts work on: it names them in the success lines, and
// only the attempts on the gray image announce themselves.
enum class Source { Gray, Enlarged };

// Otsu with the strict rule comes first, then each entry of QR_THRESHOLDS with the inclusive rule,
// stopping at the first text decoded. On the enlarged image a success reads, for example,
// "(2x+otsu 97)".
std::optional<std::string> binarised_attempts(const GrayImage& source, Source kind, const QrDecoder& decoder,
                                              const LineSink& lines) {
  const bool announce = kind == Source::Gray;
  const std::string_view label = kind == Source::Gray ? "" : "2x+";
  std::uint8_t otsu = otsu_threshold(source);
  if (announce) lines(fmt::format("[vorlane] trying Otsu threshold ({})...", otsu));
  // Otsu's threshold is the last level of the dark class: with the fixed rule a two-level
  // image would turn all white.
  if (auto text = decoder(binarised(source, otsu, WhiteFrom::AboveThreshold))) {
    lines(fmt::format("[vorlane] QR decoded ({}otsu {}): {}", label, otsu, *text));
    return text;
  }
  for (std::uint8_t t : QR_THRESHOLDS) {
    if (announce) lines(fmt::format("[vorlane] trying threshold {}...", t));
    if (auto text = decoder(binarised(source, t, WhiteFrom::Threshold))) {
      lines(fmt::format("[vorlane] QR decoded ({}thresh {}): {}", label, t, *text));
      return text;
    }
  }
  return std::nullopt;
}

// Tries the raw gray image once, then the binarised attempts on it, then the same attempts on a 2x
// enlargement. The first text decoded wins, and null means every attempt failed.
std::optional<std::string> run_ladder(const GrayImage& gray, const QrDecoder& decoder, const LineSink& lines) {
  lines("[vorlane] trying raw grayscale...");
  if (auto text = decoder(gray)) {
    lines(fmt::format("[vorlane] QR decoded (raw): {}", *text));
    return text;
  }
  if (auto text = binarised_attempts(gray, Source::Gray, decoder, lines)) return text;
  lines("[vorlane] trying 2x scale + Otsu...");
  // Made only now: most crops decode before this point.
  GrayImage enlarged = image::enlarge_2x(gray);
  return binarised_attempts(enlarged, Source::Enlarged, decoder, lines);
}

}  // namespace

Result<std::string, AppError> decode_qr(std::span<const std::uint8_t> image_file, const QrDecoder& decoder,
                                        const LineSink& lines) {
  lines(fmt::format("[vorlane] decode_qr called with {} bytes", image_file.size()));
  auto decoded = image::decode(image_file);
  if (!decoded) return Err{AppError::ScreenCapture("Failed to decode image: " + decoded.error())};
  lines(fmt::format("[vorlane] decoded image for QR: {}x{}", decoded->width, decoded->height));
  GrayImage gray = image::to_gray(*decoded);
  decoded->pixels = {};  // the RGBA pixels are no longer needed during the ladder
  auto text = run_ladder(gray, decoder, lines);
  if (!text) {
    lines("[vorlane] all QR strategies exhausted, no QR found");
    return Err{AppError::NoQrFound()};
  }
  // Decoded text is still rejected unless check_qr_text accepts it.
  return check_qr_text(std::move(*text));
}

// Builds a histogram, then scores each t by w_b·w_f·(m_b−m_f)² and keeps the first t with the
// highest score. For half 0 and half 255, t=0 already scores highest, later ties don't replace it,
// and t=255 ends the loop, so the result is 0. An empty or one-level image also gives 0.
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

// AboveThreshold makes a pixel white when it is above t, Threshold when it is at or above t. With
// t=0, Threshold turns every pixel white.
void apply_threshold(GrayImage& image, std::uint8_t threshold, WhiteFrom rule) {
  const std::uint64_t n = std::uint64_t{image.width} * image.height;
  std::uint8_t* p = image.pixels.data();
  if (rule == WhiteFrom::AboveThreshold) {
    for (std::uint64_t i = 0; i < n; ++i) p[i] = p[i] > threshold ? 255 : 0;
  } else {
    for (std::uint64_t i = 0; i < n; ++i) p[i] = p[i] >= threshold ? 255 : 0;
  }
}

Result<std::string, AppError> check_qr_text(std::string text) {
  // The only check is that "http" appears somewhere in the text. Otherwise the whole text is
  // returned inside InvalidQrUrl.
  if (text.find("http") == std::string::npos) return Err{AppError::InvalidQrUrl(std::move(text))};
  return text;
}

}  // namespace vorlane::qr
