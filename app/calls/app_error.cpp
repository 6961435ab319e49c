/*
 * Maps each error kind to its fixed prefix and appends the detail to form the text shown to the
 * user; to_json wraps that text as a single JSON string, so the pages receive prefix and detail
 * together.
 */
#include "app/calls/app_error.h"

#include "core/json/json_writer.h"

namespace vorlane {

namespace {
std::string_view prefix(AppError::Kind kind) {
  switch (kind) {
    case AppError::Kind::NoQrFound: return "No QR code found in the selected region";
    case AppError::Kind::InvalidQrUrl: return "QR code does not contain a valid ZRA invoice URL: ";
    case AppError::Kind::Network: return "Network error: ";
    case AppError::Kind::Parse: return "Failed to parse invoice HTML: ";
    case AppError::Kind::ScreenCapture: return "Screen capture failed: ";
    case AppError::Kind::Settings: return "Settings error: ";
    case AppError::Kind::Clipboard: return "Clipboard error: ";
    case AppError::Kind::WebSocket: return "WebSocket error: ";
    case AppError::Kind::NetworkInfo: return "Network info error: ";
  }
  // Reached only for a value outside the listed kinds, which gets an empty prefix.
  return {};
}
}  // namespace

std::string AppError::text() const {
  std::string out(prefix(kind_));
  // The NoQrFound prefix is a whole sentence without ": ", so any detail is left off. Example:
  // Network("timeout") gives "Network error: timeout".
  if (kind_ != Kind::NoQrFound) out += detail_;
  return out;
}

std::string AppError::to_json() const { return core::json_string(text()); }

}  // namespace vorlane
