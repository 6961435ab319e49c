// The byte arrays of a bridge message are cut out of its text in one pass; nlohmann's SAX
// parser then reads the rest and the tree builder puts the bytes back where they stood.
// Written by hand because nlohmann's lexer spends some 50 ns on each number, which for
// the PNG of a full screen means a main-thread stall of a good part of a second.
#include "shell/bridge_message_reader.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "core/json/json_parse.h"

namespace shell {

namespace {

using nlohmann::json;
using Bytes = std::vector<std::uint8_t>;

// A byte array is an array of the message's args object, two containers deep.
constexpr std::size_t kArgsDepth = 2;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Just past the string that opens at text[at].
std::size_t past_string(std::string_view text, std::size_t at) {
  std::size_t i = at + 1;
  while (i < text.size()) {
    if (text[i] == '\\') {
      i += 2;
    } else if (text[i] == '"') {
      return i + 1;
    } else {
      ++i;
    }
  }
  return text.size();
}

// The array that opens at text[at] when it holds at least one element and only integers
// from 0 to 255 as JSON writes them (no sign, fraction, exponent or leading zero); `end`
// is then just past its ']'. Anything else is left to the JSON parser. `close` is the
// first ']' after `at` (npos for none): such an array ends there, so it bounds the count.
std::optional<Bytes> small_integer_array(std::string_view text, std::size_t at, std::size_t close, std::size_t& end) {
  if (close == std::string_view::npos) return std::nullopt;
  const std::size_t n = text.size();
  std::size_t i = at + 1;
  auto skip_space = [&] {
    while (i < n && is_space(text[i])) ++i;
  };
  skip_space();
  if (i >= n || !is_digit(text[i])) return std::nullopt;
  Bytes bytes;
  // Every element but the last takes a digit and a comma.
  bytes.reserve((close - at) / 2);
  for (;;) {
    if (i >= n || !is_digit(text[i])) return std::nullopt;
    unsigned value = static_cast<unsigned>(text[i++] - '0');
    if (value != 0) {
      for (int more = 0; more < 2 && i < n && is_digit(text[i]); ++more) value = value * 10 + (text[i++] - '0');
    }
    if (value > 255 || (i < n && (is_digit(text[i]) || text[i] == '.' || text[i] == 'e' || text[i] == 'E'))) {
      return std::nullopt;
    }
    bytes.push_back(static_cast<std::uint8_t>(value));
    skip_space();
    if (i < n && text[i] == ',') {
      ++i;
      skip_space();
      continue;
    }
    if (i < n && text[i] == ']') {
      end = i + 1;
      return bytes;
    }
    return std::nullopt;
  }
}

// The text with every byte array emptied to "[]", and what each array two containers
// deep held, in text order (nothing for those that are no byte array).
struct Stripped {
  std::string text;
  std::vector<std::optional<Bytes>> arrays;
  bool any = false;
};

Stripped strip_byte_arrays(std::string_view text) {
  Stripped out;
  std::size_t depth = 0, copied = 0, i = 0;
  // The first ']' at or after i, found again only once i has passed it: the searches
  // together cover the text once, however many arrays it holds.
  std::size_t next_close = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      i = past_string(text, i);
    } else if (c == '[' && depth == kArgsDepth) {
      if (next_close != std::string_view::npos && next_close < i) next_close = text.find(']', i);
      std::size_t end = 0;
      out.arrays.push_back(small_integer_array(text, i, next_close, end));
      if (out.arrays.back()) {
        out.text.append(text.substr(copied, i + 1 - copied)).push_back(']');
        copied = i = end;
        out.any = true;
      } else {
        ++depth;
        ++i;
      }
    } else {
      if (c == '[' || c == '{') ++depth;
      if ((c == ']' || c == '}') && depth > 0) --depth;
      ++i;
    }
  }
  out.text.append(text.substr(copied));
  return out;
}

// nlohmann's own tree, but for the byte arrays: those of the args object become binary
// values, any other one the array of numbers it was.
class TreeBuilder final : public json::json_sax_t {
 public:
  explicit TreeBuilder(std::vector<std::optional<Bytes>> arrays) : arrays_(std::move(arrays)) {}

  json take() { return std::move(root_); }

  bool null() override { return put(nullptr); }
  bool boolean(bool v) override { return put(v); }
  bool number_integer(number_integer_t v) override { return put(v); }
  bool number_unsigned(number_unsigned_t v) override { return put(v); }
  bool number_float(number_float_t v, const string_t&) override { return put(v); }
  bool string(string_t& v) override { return put(std::move(v)); }
  bool binary(binary_t& v) override { return put(json::binary(std::move(v))); }
  bool key(string_t& k) override {
    key_ = std::move(k);
    return true;
  }
  bool start_object(std::size_t) override {
    if (open_.size() == 1) in_args_ = open_.front()->is_object() && key_ == "args";
    return open(json::object());
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override {
    if (open_.size() == 1) in_args_ = false;
    const bool counted = open_.size() == kArgsDepth;
    if (!open(json::array())) return false;
    if (counted) {
      if (next_array_ >= arrays_.size()) return false;
      pending_ = std::move(arrays_[next_array_++]);
    }
    return true;
  }
  bool end_array() override {
    if (open_.size() == kArgsDepth + 1 && pending_) {
      json& array = *open_.back();
      if (in_args_) {
        array = json::binary(std::move(*pending_));
      } else {
        for (std::uint8_t b : *pending_) array.push_back(static_cast<number_unsigned_t>(b));
      }
      pending_.reset();
    }
    return close();
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  json& place(json value) {
    if (open_.empty()) return root_ = std::move(value);
    json& parent = *open_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(value));
      return parent.back();
    }
    return parent[key_] = std::move(value);
  }
  bool put(json value) {
    place(std::move(value));
    return true;
  }
  bool open(json container) {
    // Too deep: the bounded parse of the whole text then gives the failure.
    if (open_.size() >= core::kMaxJsonDepth) return false;
    open_.push_back(&place(std::move(container)));
    return true;
  }
  bool close() {
    open_.pop_back();
    return true;
  }

  std::vector<std::optional<Bytes>> arrays_;
  std::size_t next_array_ = 0;
  std::optional<Bytes> pending_;
  json root_;
  std::vector<json*> open_;  // the containers not yet closed, outermost first
  std::string key_;
  bool in_args_ = false;  // the open container two deep is the args object
};

core::Result<json> parse_plain(std::string_view text) { return core::parse_json(text); }

}  // namespace

core::Result<json> read_message_tree(std::string_view text) {
  Stripped stripped = strip_byte_arrays(text);
  if (!stripped.any) return parse_plain(text);
  TreeBuilder builder(std::move(stripped.arrays));
  if (json::sax_parse(stripped.text, &builder)) return builder.take();
  // The stripped text fails where the message fails; the parser's text names the message.
  return parse_plain(text);
}

}  // namespace shell
