// The one JSON writer of the system: compact text, keys in the order they are written,
// strings escaped as the pages and the files expect.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vorlane {

// Escapes only '"', '\\' and characters below U+0020 (\b \t \n \f \r by name, the rest
// as \u00xx); everything else, U+007F and non-ASCII included, is copied unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Bytes as a JSON array of numbers, "[137,80,78,71]": the form in which byte replies
// travel. Written in one pass from a table of the 256 decimal forms.
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
std::string byte_array_json(std::span<const std::uint8_t> bytes);

// Builds compact JSON; commas are placed automatically.
class JsonWriter {
 public:
  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  JsonWriter& key(std::string_view name);
  JsonWriter& string(std::string_view text);
  JsonWriter& number(std::int64_t n);
  JsonWriter& unsigned_number(std::uint64_t n);
  JsonWriter& boolean(bool b);
  JsonWriter& null();
  // Inserts already-written JSON text as one value.
  JsonWriter& raw(std::string_view json);

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void before_value();
  std::string out_;
  bool need_comma_ = false;
};

}  // namespace vorlane
