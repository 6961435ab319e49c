// The pairing code: the text that tells a phone where to connect, as a QR code PNG data URL.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "app/calls/app_error.h"
#include "core/result.h"

namespace vorlane::phone {

std::string pairing_text(std::string_view ip);

struct GrayImage {
  int side = 0;  // square
  std::vector<std::uint8_t> pixels;
};

// QR symbol at level M, 8 x 8 pixels per module, a quiet zone of 4 modules, dark 0,
// light 255. Error: the encoder's text.
core::Result<GrayImage> render_qr(std::string_view text);
// 8-bit greyscale PNG without metadata. Error: the encoder's text.
core::Result<std::vector<std::uint8_t>> encode_gray_png(const GrayImage& image);

// "data:image/png;base64,..." for the text, or the AppError::WebSocket of the failed step.
core::Result<std::string, AppError> pairing_qr_data_url(std::string_view text);

}  // namespace vorlane::phone
