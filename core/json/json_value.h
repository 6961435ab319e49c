// Describes a parsed JSON value the way the argument readers report it
// ("integer `16`", "string \"x\"", "map", ...), and the shared reader texts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core {

// "null", "boolean `true`", "integer `-1`", "floating point `1.5`", "string \"x\"",
// "sequence" or "map".
std::string describe_json_value(const nlohmann::json& value);

// The bridge hands an argument that arrived as an array of integers 0..255 over as its
// bytes, in a JSON binary value, so that it never becomes a tree of numbers. These turn
// such a value back into the array it was, for every reader but read_byte_array.
nlohmann::json unpack_byte_array(const nlohmann::json& value);
// Every binary member of an object (anything else is left alone).
void unpack_byte_arrays(nlohmann::json& object);

// "invalid type: {met}, expected {expected}"
std::string invalid_type(const nlohmann::json& met, std::string_view expected);
// "invalid value: {met}, expected {expected}"
std::string invalid_value(const nlohmann::json& met, std::string_view expected);

// Readers for plain argument values; errors are the reader texts above.
Result<std::int32_t> read_i32(const nlohmann::json& value);
Result<std::uint32_t> read_u32(const nlohmann::json& value);
Result<std::string> read_string(const nlohmann::json& value);
// An array of integers 0..255, or the bytes of a binary value.
Result<std::vector<std::uint8_t>> read_byte_array(const nlohmann::json& value);

}  // namespace core
