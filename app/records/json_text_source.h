// The JSON source over the text of the settings and statistics files. Written by hand
// because the file rules need what nlohmann's DOM loses: keys in text order with repeats
// kept, the first fault in text order, and the line and column of every fault.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/records/json_source.h"
#include "core/result.h"

namespace vorlane {

class JsonTextSource final : public JsonSource {
 public:
  explicit JsonTextSource(std::string_view text) : text_(text) {}

  // Whitespace before a value is skipped.
  core::Result<JsonShape> peek() override;
  core::Result<nlohmann::json> take_for_type_fault() override;
  core::Result<std::string> take_string() override;
  core::Result<bool> take_bool() override;
  core::Result<std::string> take_number() override;
  // The skipped value must be well-formed at any depth.
  core::Result<void> skip() override;

  core::Result<void> open_object() override;
  // The key has its escapes resolved.
  core::Result<std::optional<std::string_view>> next_key() override;
  core::Result<void> open_array() override;
  core::Result<bool> next_element() override;
  // Only whitespace may follow the value.
  core::Result<void> finish();

  // Placed at the last character read.
  std::string fault(std::string_view message) const override;
  // "trailing characters" at the first extra element.
  std::string extra_element_fault() const override;

 private:
  bool at_end() const { return pos_ >= text_.size(); }
  char current() const { return text_[pos_]; }
  void bump();
  void skip_whitespace();
  // A syntax fault at the next character, which is read first so the position names it.
  std::string fault_at_next(std::string_view message);
  core::Result<void> read_string(std::string* out);
  core::Result<void> read_escape(std::string* out);
  core::Result<unsigned> read_hex4();
  core::Result<void> read_literal(std::string_view word);
  // The next number exactly as written.
  core::Result<std::string_view> number_token();
  core::Result<void> enter();
  void leave();

  std::string_view text_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::string key_;  // the key that next_key gave last
  // One entry per open object or array: whether it has had an entry yet.
  std::vector<bool> has_entry_;
};

}  // namespace vorlane
