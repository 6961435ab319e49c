// The one JSON writer of the system: compact or pretty text, keys in the order they are
// written, strings escaped as the pages and the files expect.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace core {

// Escapes only '"', '\\' and characters below U+0020 (\b \t \n \f \r by name, the rest
// as \u00xx); everything else, U+007F and non-ASCII included, is copied unchanged.
void append_json_string(std::string& out, std::string_view text);
std::string json_string(std::string_view text);

// Bytes as a JSON array of numbers, "[137,80,78,71]": the form in which byte replies
// travel. Written in one pass from a table of the 256 decimal forms.
void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes);
std::string byte_array_json(std::span<const std::uint8_t> bytes);

enum class JsonLayout {
  Compact,
  // Each entry of an object or array on a line of its own, indented two spaces for every
  // enclosing object and array, ": " after a key; an empty one stays "{}" or "[]"; no line
  // break after the last bracket.
  Pretty,
};

// Builds JSON text; commas (and the pretty layout's line breaks) are placed automatically.
class JsonWriter {
 public:
  explicit JsonWriter(JsonLayout layout = JsonLayout::Compact) : pretty_(layout == JsonLayout::Pretty) {}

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
  void new_line();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  std::string out_;
  bool pretty_;
  bool need_comma_ = false;  // the open object or array has an entry
  bool after_key_ = false;
  std::size_t depth_ = 0;
};

}  // namespace core
