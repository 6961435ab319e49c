#include "core/json/json_writer.h"

#include <array>
#include <cstring>

#include <fmt/format.h>

namespace core {

namespace {

// "0" to "255", each padded to four characters so that a fixed-size copy writes it.
struct Decimal {
  char text[4];
  std::uint8_t length;
};

constexpr std::array<Decimal, 256> make_decimals() {
  std::array<Decimal, 256> table{};
  for (int v = 0; v < 256; ++v) {
    Decimal& d = table[v];
    if (v >= 100) d.text[d.length++] = static_cast<char>('0' + v / 100);
    if (v >= 10) d.text[d.length++] = static_cast<char>('0' + v / 10 % 10);
    d.text[d.length++] = static_cast<char>('0' + v % 10);
  }
  return table;
}

constexpr std::array<Decimal, 256> kDecimals = make_decimals();

// The two-character form JSON has for `c`, or empty when it takes \u.
std::string_view escape_of(unsigned char c) {
  switch (c) {
    case '"': return "\\\"";
    case '\\': return "\\\\";
    case 0x08: return "\\b";
    case 0x09: return "\\t";
    case 0x0A: return "\\n";
    case 0x0C: return "\\f";
    case 0x0D: return "\\r";
    default: return {};
  }
}

}  // namespace

// Runs of bytes that need no escape are appended whole: a long link is written at copy speed.
void append_json_string(std::string& out, std::string_view text) {
  out.push_back('"');
  std::size_t clean_from = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(text, clean_from, i - clean_from);
    const std::string_view short_form = escape_of(c);
    if (short_form.empty()) {
      out += fmt::format("\\u{:04x}", c);
    } else {
      out += short_form;
    }
    clean_from = i + 1;
  }
  out.append(text, clean_from);
  out.push_back('"');
}

std::string json_string(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  append_json_string(out, text);
  return out;
}

void append_byte_array(std::string& out, std::span<const std::uint8_t> bytes) {
  const std::size_t start = out.size();
  // At most three digits and a comma per byte; the four-byte copies stay inside too.
  out.resize(start + 2 + 4 * bytes.size());
  char* p = out.data() + start;
  *p++ = '[';
  for (std::uint8_t b : bytes) {
    const Decimal& d = kDecimals[b];
    std::memcpy(p, d.text, 4);
    p += d.length;
    *p++ = ',';
  }
  if (!bytes.empty()) --p;  // the last comma
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

std::string byte_array_json(std::span<const std::uint8_t> bytes) {
  std::string out;
  append_byte_array(out, bytes);
  return out;
}

// A value after its key continues the key's line; any other entry starts its own.
void JsonWriter::before_value() {
  if (after_key_) {
    after_key_ = false;
  } else {
    if (need_comma_) out_.push_back(',');
    if (depth_ > 0) new_line();
  }
  need_comma_ = true;
}

void JsonWriter::new_line() {
  if (!pretty_) return;
  out_.push_back('\n');
  out_.append(2 * depth_, ' ');
}

JsonWriter& JsonWriter::open(char bracket) {
  before_value();
  out_.push_back(bracket);
  ++depth_;
  need_comma_ = false;
  return *this;
}

JsonWriter& JsonWriter::close(char bracket) {
  --depth_;
  if (need_comma_) new_line();
  out_.push_back(bracket);
  need_comma_ = true;
  return *this;
}

JsonWriter& JsonWriter::begin_object() { return open('{'); }
JsonWriter& JsonWriter::end_object() { return close('}'); }
JsonWriter& JsonWriter::begin_array() { return open('['); }
JsonWriter& JsonWriter::end_array() { return close(']'); }

JsonWriter& JsonWriter::key(std::string_view name) {
  before_value();
  append_json_string(out_, name);
  out_ += pretty_ ? ": " : ":";
  after_key_ = true;
  return *this;
}

JsonWriter& JsonWriter::string(std::string_view text) {
  before_value();
  append_json_string(out_, text);
  return *this;
}

JsonWriter& JsonWriter::number(std::int64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::unsigned_number(std::uint64_t n) {
  before_value();
  out_ += std::to_string(n);
  return *this;
}

JsonWriter& JsonWriter::boolean(bool b) {
  before_value();
  out_ += b ? "true" : "false";
  return *this;
}

JsonWriter& JsonWriter::null() {
  before_value();
  out_ += "null";
  return *this;
}

JsonWriter& JsonWriter::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace core
