// A pull reader over JSON text for the settings and statistics files. Written by hand
// because the file rules need what nlohmann's DOM loses: keys in text order with repeats
// kept, the first fault in text order, and the line and column of every fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace vorlane {

enum class JsonShape { Object, Array, String, Boolean, Number, Null };

class JsonTextSource {
 public:
  explicit JsonTextSource(std::string_view text) : text_(text) {}

  // The shape of the next value; whitespace before it is skipped.
  Result<JsonShape> peek();
  // Describes the next value for an invalid-type text ("integer `5`", "map"); scalars are consumed.
  Result<std::string> describe();
  Result<std::string> take_string();
  Result<bool> take_bool();
  // The next number exactly as written.
  Result<std::string_view> take_number();
  // Passes over the next value, which must be well-formed at any depth.
  Result<void> skip();

  Result<void> open_object();
  // The next key with its escapes resolved, or nothing once the object has ended.
  Result<std::optional<std::string>> next_key();
  Result<void> open_array();
  // Whether another element follows; false once the array has ended.
  Result<bool> next_element();
  // Only whitespace may follow the value.
  Result<void> finish();

  // A record-level fault, placed at the last character read.
  std::string fault(std::string_view message) const;
  // The fault for an array form holding more values than its record has fields.
  std::string surplus(std::size_t fields) const;

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  void bump();
  void skip_whitespace();
  // A syntax fault at the next character, which is read first so the position names it.
  std::string fault_at_next(std::string_view message);
  Result<void> read_string(std::string* out);
  Result<void> read_escape(std::string* out);
  Result<unsigned> read_hex4();
  Result<void> read_literal(std::string_view word);
  Result<void> enter();
  void leave();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  // One entry per open object or array: whether it has had an entry yet.
  std::vector<bool> has_entry_;
};

}  // namespace vorlane
