// The error of every command: a kind with a fixed prefix and, except for NoQrFound, a
// detail text. The pages receive prefix and detail as one JSON string.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

class AppError {
 public:
  enum class Kind {
    NoQrFound,
    InvalidQrUrl,
    Network,
    Parse,
    ScreenCapture,
    Settings,
    Clipboard,
    WebSocket,
    NetworkInfo,
  };

  static AppError NoQrFound() { return AppError(Kind::NoQrFound, {}); }
  static AppError InvalidQrUrl(std::string detail) { return {Kind::InvalidQrUrl, std::move(detail)}; }
  static AppError Network(std::string detail) { return {Kind::Network, std::move(detail)}; }
  static AppError Parse(std::string detail) { return {Kind::Parse, std::move(detail)}; }
  static AppError ScreenCapture(std::string detail) { return {Kind::ScreenCapture, std::move(detail)}; }
  static AppError Settings(std::string detail) { return {Kind::Settings, std::move(detail)}; }
  static AppError Clipboard(std::string detail) { return {Kind::Clipboard, std::move(detail)}; }
  static AppError WebSocket(std::string detail) { return {Kind::WebSocket, std::move(detail)}; }
  static AppError NetworkInfo(std::string detail) { return {Kind::NetworkInfo, std::move(detail)}; }

  Kind kind() const { return kind_; }
  const std::string& detail() const { return detail_; }

  // The ready-to-show text: the kind's prefix followed by the detail, unchanged.
  std::string text() const;
  // The text as one JSON string: the only serialised form.
  std::string to_json() const;

  bool operator==(const AppError&) const = default;

 private:
  AppError(Kind kind, std::string detail) : kind_(kind), detail_(std::move(detail)) {}
  Kind kind_;
  std::string detail_;
};

}  // namespace vorlane
