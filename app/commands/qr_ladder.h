// The decode_qr ladder: up to thirteen attempts (the gray image, Otsu and fixed
// binarisations, then the same on a 2x enlargement) until the QR decoder yields text.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "app/calls/app_error.h"
#include "app/commands/progress_lines.h"
#include "core/result.h"
#include "platform/image/image.h"

namespace vorlane::qr {

inline constexpr std::array<std::uint8_t, 5> kQrThresholds = {100, 120, 140, 160, 180};

// Which codes an attempt looks for: dark on light only, or light on dark as well when no
// grid is found the usual way (a second pass over the inverted image).
enum class Polarity { DarkOnLight, EitherWay };

// One attempt: the text of the first QR grid found, or nothing. Must not change the image,
// and must give the same answer for the same pixels: the ladder does not hand it a
// binarised copy equal to one it has already declined.
using QrDecoder = std::function<std::optional<std::string>(const platform::image::GrayImage&, Polarity)>;

// The whole command body after the argument read: bytes of an image file to the link.
core::Result<std::string, AppError> decode_qr(std::span<const std::uint8_t> image_file, const QrDecoder& decoder,
                                              const LineSink& lines);

// The ZXing attempt: QR codes only, the first grid in ZXing's order, valid UTF-8 only. With
// EitherWay, when ZXing finds no grid at all it looks once more at the inverted image, for
// codes printed light on dark (ZXing 1.4 does not retry inverted by itself).
std::optional<std::string> try_decode_qr(const platform::image::GrayImage& image,
                                         Polarity polarity = Polarity::EitherWay);

// The last gray level of the darker class.
std::uint8_t otsu_threshold(const platform::image::GrayImage& image);

// Which pixels become white.
enum class WhiteFrom {
  Threshold,       // p >= threshold: the fixed thresholds
  AboveThreshold,  // p > threshold: Otsu's, which is the darker class's own last level
};
// In place: white (255) as `rule` says, anything else black (0).
void apply_threshold(platform::image::GrayImage& image, std::uint8_t threshold, WhiteFrom rule = WhiteFrom::Threshold);
// The text unchanged when it contains "http" (case-sensitive), else InvalidQrUrl.
core::Result<std::string, AppError> check_qr_text(std::string text);

}  // namespace vorlane::qr
