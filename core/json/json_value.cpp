/*
 * Builds the error texts that argument readers report for a parsed JSON value, and reads plain
 * values out of such values. describe_json_value gives the "met" part, which invalid_type and
 * invalid_value wrap with the name of the expected kind. read_i32, read_u32 and read_byte_array go
 * through read_integer, which checks the number against the target type's range. A binary value is
 * read directly as bytes by read_byte_array, and unpack_byte_array(s) turn it back into an array
 * of unsigned numbers for every other reader.
 */
#include "core/json/json_value.h"

#include <charconv>
#include <limits>

#include <fmt/format.h>

namespace core {

namespace {

// A text written between double quotes with the usual escapes for quotes, backslashes
// and control characters, as a debug form of the string.
std::string quoted(const std::string& text) {
  std::string out = "\"";
  for (char ch : text) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\0': out += "\\0"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(ch);
        }
    }
  }
  out += "\"";
  return out;
}

// to_chars gives the shortest form, so 2.0 prints as "2" and gets ".0" appended; "1e+20", "inf"
// and "nan" already hold one of ".eEn" and stay as they are.
std::string float_text(double d) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eEn") == std::string::npos) s += ".0";
  return s;
}

template <class Int>
Result<Int> read_integer(const nlohmann::json& value, std::string_view expected) {
  // This branch must come first, because nlohmann's is_number_integer is also true for unsigned
  // values. For u8, 256 fails with "invalid value: integer `256`, expected u8".
  if (value.is_number_unsigned()) {
    const auto u = value.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(std::numeric_limits<Int>::max())) return static_cast<Int>(u);
    return err(invalid_value(value, expected));
  }
  // Negative numbers are stored as signed. For u32 the minimum is 0, so -1 fails with "invalid
  // value: integer `-1`, expected u32".
  if (value.is_number_integer()) {
    const auto i = value.get<std::int64_t>();
    if (i >= static_cast<std::int64_t>(std::numeric_limits<Int>::min()) &&
        i <= static_cast<std::int64_t>(std::numeric_limits<Int>::max())) {
      return static_cast<Int>(i);
    }
    return err(invalid_value(value, expected));
  }
  // Floats, strings and containers give a type error, such as "invalid type: floating point `1.5`,
  // expected i32".
  return err(invalid_type(value, expected));
}

}  // namespace

// Both integer kinds read as "integer". Binary reads as "sequence", like the array it stands for.
std::string describe_json_value(const nlohmann::json& value) {
  switch (value.type()) {
    case nlohmann::json::value_t::null: return "null";
    case nlohmann::json::value_t::boolean: return fmt::format("boolean `{}`", value.get<bool>() ? "true" : "false");
    case nlohmann::json::value_t::number_integer: return fmt::format("integer `{}`", value.get<std::int64_t>());
    case nlohmann::json::value_t::number_unsigned: return fmt::format("integer `{}`", value.get<std::uint64_t>());
    case nlohmann::json::value_t::number_float:
      return fmt::format("floating point `{}`", float_text(value.get<double>()));
    case nlohmann::json::value_t::string: return "string " + quoted(value.get_ref<const std::string&>());
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary: return "sequence";
    case nlohmann::json::value_t::object: return "map";
    default: return "unknown";
  }
}

std::string invalid_type(const nlohmann::json& met, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_json_value(met), expected);
}

std::string invalid_value(const nlohmann::json& met, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", describe_json_value(met), expected);
}

Result<std::int32_t> read_i32(const nlohmann::json& value) { return read_integer<std::int32_t>(value, "i32"); }

Result<std::uint32_t> read_u32(const nlohmann::json& value) { return read_integer<std::uint32_t>(value, "u32"); }

Result<std::string> read_string(const nlohmann::json& value) {
  if (!value.is_string()) return err(invalid_type(value, "a string"));
  return value.get<std::string>();
}

nlohmann::json unpack_byte_array(const nlohmann::json& value) {
  if (!value.is_binary()) return value;
  nlohmann::json array = nlohmann::json::array();
  array.get_ref<nlohmann::json::array_t&>().reserve(value.get_binary().size());
  // Elements are unsigned numbers, so read_integer takes its unsigned branch for them.
  for (std::uint8_t b : value.get_binary()) array.push_back(static_cast<nlohmann::json::number_unsigned_t>(b));
  return array;
}

// Only direct members are unpacked; nested values are untouched, and a non-object does nothing.
void unpack_byte_arrays(nlohmann::json& object) {
  if (!object.is_object()) return;
  for (auto& [key, member] : object.items()) {
    if (member.is_binary()) member = unpack_byte_array(member);
  }
}

// The first bad element ends the read, so [1,300] fails with "invalid value: integer `300`,
// expected u8". An empty array gives no bytes.
Result<std::vector<std::uint8_t>> read_byte_array(const nlohmann::json& value) {
  if (value.is_binary()) return std::vector<std::uint8_t>(value.get_binary().begin(), value.get_binary().end());
  if (!value.is_array()) return err(invalid_type(value, "a sequence"));
  std::vector<std::uint8_t> bytes;
  bytes.reserve(value.size());
  for (const auto& element : value) {
    auto b = read_integer<std::uint8_t>(element, "u8");
    if (!b) return err(std::move(b).error());
    bytes.push_back(*b);
  }
  return bytes;
}

}  // namespace core
