// A command call as the shell hands it over, and the reply a command body produces.
#pragma once

#include <concepts>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace core {

using Bytes = std::vector<std::uint8_t>;

// The argument payload: a parsed JSON value (object keys in ascending byte order) or raw bytes.
struct Payload {
  std::variant<nlohmann::json, Bytes> data;

  Payload() : data(nlohmann::json::object()) {}
  explicit Payload(nlohmann::json json) : data(std::move(json)) {}
  explicit Payload(Bytes bytes) : data(std::move(bytes)) {}

  bool is_bytes() const { return data.index() == 1; }
  const nlohmann::json* json() const { return std::get_if<0>(&data); }
};

// Receives exactly one answer for a call, from any thread.
class Responder {
 public:
  virtual ~Responder() = default;
  // value_json: the command's result as JSON text.
  virtual void resolve(std::string value_json) = 0;
  // error_json: the failure text as one JSON string.
  virtual void reject(std::string error_json) = 0;
};

struct Call {
  std::string name;
  Payload payload;
  std::string window_label;
  std::shared_ptr<Responder> responder;
};

// An error that knows its own JSON form (the application's AppError).
template <class E>
concept JsonError = requires(const E& e) {
  { e.to_json() } -> std::convertible_to<std::string>;
};

// What a command body ends with: a JSON value, or a failure as one JSON string.
struct CommandReply {
  bool ok = true;
  std::string json;

  static CommandReply value(std::string json_text) { return {true, std::move(json_text)}; }
  static CommandReply null() { return {true, "null"}; }
  template <JsonError E>
  static CommandReply error(const E& e) {
    return {false, e.to_json()};
  }
  // A failure given as plain text (argument errors).
  static CommandReply failure(std::string_view text);

  void send_to(Responder& responder) &&;
};

}  // namespace core
