// The JSON source over file text: syntax, positions and the syntax texts of the reader.
#include "app/records/json_text_source.h"

#include <charconv>
#include <cstdlib>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/json_value.h"
#include "platform/text/hex.h"
#include "platform/text/utf8.h"

namespace vorlane {

namespace {

// Deep enough for any record; stops a hostile file from exhausting the stack.
constexpr std::size_t kMaxDepth = 128;

// A plain ASCII range test, which does not depend on the locale as `std::isdigit` does.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// The number as the argument readers would see it, so both describe it alike.
nlohmann::json number_value(std::string_view token) {
  const char* first = token.data();
  const char* last = token.data() + token.size();
  // Only tokens with no fraction or exponent are tried as integers: int64 first, then uint64 for
  // values above the int64 range, such as 18446744073709551615. Anything else, including integers
  // beyond uint64, becomes a double.
  if (token.find_first_of(".eE") == std::string_view::npos) {
    std::int64_t i = 0;
    if (auto r = std::from_chars(first, last, i); r.ec == std::errc() && r.ptr == last) return i;
    std::uint64_t u = 0;
    if (auto r = std::from_chars(first, last, u); r.ec == std::errc() && r.ptr == last) return u;
  }
  // `strtod` needs a null-terminated string, which a string_view does not guarantee, hence the
  // copy.
  return std::strtod(std::string(token).c_str(), nullptr);
}

}  // namespace

// After a newline, line_start_ points at the next byte, so a column computed as `pos_ -
// line_start_` counts from 0 at the start of the line.
void JsonTextSource::bump() {
  if (text_[pos_] == '\n') {
    ++line_;
    line_start_ = pos_ + 1;
  }
  ++pos_;
}

void JsonTextSource::skip_whitespace() {
  while (!at_end() && (current() == ' ' || current() == '\t' || current() == '\n' || current() == '\r')) bump();
}

// Reports the current position. For the EOF faults this is the end of the text.
std::string JsonTextSource::fault(std::string_view message) const {
  return fmt::format("{} at line {} column {}", message, line_, pos_ - line_start_);
}

// Steps past the offending character so the column names it counting from 1: an unexpected 'x' at
// the start of a line gives column 1.
std::string JsonTextSource::fault_at_next(std::string_view message) {
  if (!at_end()) bump();
  return fault(message);
}

std::string JsonTextSource::extra_element_fault() const {
  // The extra element starts at the next character, after the comma and any whitespace.
  return fmt::format("trailing characters at line {} column {}", line_, pos_ - line_start_ + 1);
}

// Consumes leading whitespace but not the value. The shape is chosen from the first character
// alone, so "tru" is reported as Boolean and fails later, in `read_literal`.
core::Result<JsonShape> JsonTextSource::peek() {
  skip_whitespace();
  if (at_end()) return core::err(fault("EOF while parsing a value"));
  switch (current()) {
    case '{': return JsonShape::Object;
    case '[': return JsonShape::Array;
    case '"': return JsonShape::String;
    case 't':
    case 'f': return JsonShape::Boolean;
    case 'n': return JsonShape::Null;
    default:
      if (current() == '-' || is_digit(current())) return JsonShape::Number;
      return core::err(fault_at_next("expected value"));
  }
}

core::Result<nlohmann::json> JsonTextSource::take_for_type_fault() {
  auto shape = peek();
  if (!shape) return core::err(std::move(shape).error());
  switch (*shape) {
    // For an object or array only the opening bracket is consumed, without the depth check or
    // entry flag that `enter` adds. An empty object or array stands in for the value.
    case JsonShape::Object: bump(); return nlohmann::json::object();
    case JsonShape::Array: bump(); return nlohmann::json::array();
    case JsonShape::String: {
      auto s = take_string();
      if (!s) return core::err(std::move(s).error());
      return nlohmann::json(std::move(*s));
    }
    case JsonShape::Boolean: {
      auto b = take_bool();
      if (!b) return core::err(std::move(b).error());
      return nlohmann::json(*b);
    }
    case JsonShape::Number: {
      auto n = number_token();
      if (!n) return core::err(std::move(n).error());
      return number_value(*n);
    }
    case JsonShape::Null: {
      if (auto r = read_literal("null"); !r) return core::err(std::move(r).error());
      return nlohmann::json();
    }
  }
  // Reached only if `shape` held a value outside the enum.
  return nlohmann::json();
}

// Matches byte by byte. A wrong byte gives "expected ident" at that byte, and running out gives
// the EOF fault: "nul" at the end of the text fails with EOF.
core::Result<void> JsonTextSource::read_literal(std::string_view word) {
  for (char expected : word) {
    if (at_end()) return core::err(fault("EOF while parsing a value"));
    if (current() != expected) return core::err(fault_at_next("expected ident"));
    bump();
  }
  return {};
}

core::Result<bool> JsonTextSource::take_bool() {
  skip_whitespace();
  // Any first character other than 't' makes this read "false".
  const bool value = !at_end() && current() == 't';
  if (auto r = read_literal(value ? "true" : "false"); !r) return core::err(std::move(r).error());
  return value;
}

core::Result<std::string> JsonTextSource::take_number() {
  auto token = number_token();
  if (!token) return core::err(std::move(token).error());
  return std::string(*token);
}

// Accepts an optional '-', then either a single '0' or a run of digits, then an optional fraction
// and exponent, each needing at least one digit. For "01" the token ends at "0" and the '1' is
// left for the caller. The returned view points into text_.
core::Result<std::string_view> JsonTextSource::number_token() {
  skip_whitespace();
  const std::size_t start = pos_;
  auto digits = [&]() -> core::Result<void> {
    if (at_end()) return core::err(fault("EOF while parsing a value"));
    if (!is_digit(current())) return core::err(fault_at_next("invalid number"));
    while (!at_end() && is_digit(current())) bump();
    return {};
  };
  if (!at_end() && current() == '-') bump();
  if (!at_end() && current() == '0') {
    bump();
  } else if (auto r = digits(); !r) {
    return core::err(std::move(r).error());
  }
  if (!at_end() && current() == '.') {
    bump();
    if (auto r = digits(); !r) return core::err(std::move(r).error());
  }
  if (!at_end() && (current() == 'e' || current() == 'E')) {
    bump();
    if (!at_end() && (current() == '+' || current() == '-')) bump();
    if (auto r = digits(); !r) return core::err(std::move(r).error());
  }
  return text_.substr(start, pos_ - start);
}

core::Result<std::string> JsonTextSource::take_string() {
  skip_whitespace();
  std::string out;
  if (auto r = read_string(&out); !r) return core::err(std::move(r).error());
  return out;
}

// Expects pos_ on the opening quote. With a null `out` the string is checked but not kept, as
// `skip` needs. Bytes from 0x20 up, including non-ASCII ones, are copied byte for byte.
core::Result<void> JsonTextSource::read_string(std::string* out) {
  bump();  // the opening quote
  for (;;) {
    if (at_end()) return core::err(fault("EOF while parsing a string"));
    const char c = current();
    if (c == '"') {
      bump();
      return {};
    }
    if (c == '\\') {
      bump();
      if (auto r = read_escape(out); !r) return r;
      continue;
    }
    if (static_cast<unsigned char>(c) < 0x20) {
      return core::err(fault_at_next("control character (\\u0000-\\u001F) found while parsing a string"));
    }
    if (out != nullptr) out->push_back(c);
    bump();
  }
}

// Reads exactly four hex digits, most significant first: "00e9" gives 0xE9.
core::Result<unsigned> JsonTextSource::read_hex4() {
  unsigned value = 0;
  for (int i = 0; i < 4; ++i) {
    if (at_end()) return core::err(fault("EOF while parsing a string"));
    const int digit = platform::text::hex_digit_value(current());
    if (digit < 0) return core::err(fault_at_next("invalid escape"));
    value = value * 16 + static_cast<unsigned>(digit);
    bump();
  }
  return value;
}

core::Result<void> JsonTextSource::read_escape(std::string* out) {
  if (at_end()) return core::err(fault("EOF while parsing a string"));
  const char c = current();
  char plain = 0;
  switch (c) {
    case '"': plain = '"'; break;
    case '\\': plain = '\\'; break;
    case '/': plain = '/'; break;
    case 'b': plain = '\b'; break;
    case 'f': plain = '\f'; break;
    case 'n': plain = '\n'; break;
    case 'r': plain = '\r'; break;
    case 't': plain = '\t'; break;
    case 'u': break;
    default: return core::err(fault_at_next("invalid escape"));
  }
  bump();
  if (plain != 0) {
    if (out != nullptr) out->push_back(plain);
    return {};
  }
  auto unit = read_hex4();
  if (!unit) return core::err(std::move(unit).error());
  unsigned cp = *unit;
  // A low surrogate with no high surrogate before it is refused without stepping, so the position
  // is just after its four digits.
  if (cp >= 0xDC00 && cp <= 0xDFFF) return core::err(fault("invalid unicode code point"));
  if (cp >= 0xD800 && cp <= 0xDBFF) {
    if (pos_ + 1 >= text_.size() || current() != '\\' || text_[pos_ + 1] != 'u') {
      return core::err(fault("lone leading surrogate in hex escape"));
    }
    bump();
    bump();
    auto low = read_hex4();
    if (!low) return core::err(std::move(low).error());
    if (*low < 0xDC00 || *low > 0xDFFF) return core::err(fault("lone leading surrogate in hex escape"));
    cp = 0x10000 + ((cp - 0xD800) << 10) + (*low - 0xDC00);
  }
  if (out != nullptr) platform::text::append_utf8(*out, cp);
  return {};
}

// The depth is checked before the bracket is consumed, so the 129th nested open fails and the
// column names that bracket. Each level pushes a flag that records whether an entry has been read,
// so that later entries must be preceded by a comma.
core::Result<void> JsonTextSource::enter() {
  if (has_entry_.size() >= kMaxDepth) return core::err(fault_at_next("recursion limit exceeded"));
  bump();
  has_entry_.push_back(false);
  return {};
}

// Runs only when `next_key` or `next_element` meets the closing bracket, so a caller must read
// each object or array to its end to bring the depth back down.
void JsonTextSource::leave() { has_entry_.pop_back(); }

// Does not check for '{': callers come here after `peek` has reported Object.
core::Result<void> JsonTextSource::open_object() {
  skip_whitespace();
  return enter();
}

core::Result<void> JsonTextSource::open_array() {
  skip_whitespace();
  return enter();
}

// Stops after the ':', so the value must be read or skipped before the next call. The key is
// decoded into the reused key_ buffer, which is why the returned view lasts only until the next
// call.
core::Result<std::optional<std::string_view>> JsonTextSource::next_key() {
  skip_whitespace();
  if (at_end()) return core::err(fault("EOF while parsing an object"));
  if (current() == '}') {
    bump();
    leave();
    return std::optional<std::string_view>();
  }
  if (has_entry_.back()) {
    if (current() != ',') return core::err(fault_at_next("expected `,` or `}`"));
    bump();
    skip_whitespace();
    if (at_end()) return core::err(fault("EOF while parsing a value"));
    // A comma followed by '}' is refused as a trailing comma rather than read as the end of the
    // object.
    if (current() == '}') return core::err(fault_at_next("trailing comma"));
  }
  if (current() != '"') return core::err(fault_at_next("key must be a string"));
  key_.clear();
  if (auto r = read_string(&key_); !r) return core::err(std::move(r).error());
  skip_whitespace();
  if (at_end()) return core::err(fault("EOF while parsing an object"));
  if (current() != ':') return core::err(fault_at_next("expected `:`"));
  bump();
  has_entry_.back() = true;
  return std::optional<std::string_view>(key_);
}

// Uses the same comma rule as `next_key`, but reads no element: the caller takes it next.
core::Result<bool> JsonTextSource::next_element() {
  skip_whitespace();
  if (at_end()) return core::err(fault("EOF while parsing a list"));
  if (current() == ']') {
    bump();
    leave();
    return false;
  }
  if (has_entry_.back()) {
    if (current() != ',') return core::err(fault_at_next("expected `,` or `]`"));
    bump();
    skip_whitespace();
    if (at_end()) return core::err(fault("EOF while parsing a value"));
    if (current() == ']') return core::err(fault_at_next("trailing comma"));
  }
  has_entry_.back() = true;
  return true;
}

// Recurses through `open_object` and `open_array`, so the depth limit in `enter` also bounds this
// recursion.
core::Result<void> JsonTextSource::skip() {
  auto shape = peek();
  if (!shape) return core::err(std::move(shape).error());
  switch (*shape) {
    case JsonShape::Object: {
      if (auto r = open_object(); !r) return r;
      for (;;) {
        auto key = next_key();
        if (!key) return core::err(std::move(key).error());
        if (!*key) return {};
        if (auto r = skip(); !r) return r;
      }
    }
    case JsonShape::Array: {
      if (auto r = open_array(); !r) return r;
      for (;;) {
        auto more = next_element();
        if (!more) return core::err(std::move(more).error());
        if (!*more) return {};
        if (auto r = skip(); !r) return r;
      }
    }
    case JsonShape::String: return read_string(nullptr);
    case JsonShape::Boolean: {
      auto b = take_bool();
      if (!b) return core::err(std::move(b).error());
      return {};
    }
    case JsonShape::Number: {
      auto n = number_token();
      if (!n) return core::err(std::move(n).error());
      return {};
    }
    case JsonShape::Null: return read_literal("null");
  }
  return {};
}

// After the top-level value only whitespace may remain. The first other byte gives "trailing
// characters" at its column.
core::Result<void> JsonTextSource::finish() {
  skip_whitespace();
  if (!at_end()) return core::err(fault_at_next("trailing characters"));
  return {};
}

}  // namespace vorlane
