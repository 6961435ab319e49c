// The texts of the record readers, shared by every record and both JSON sources.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorlane::records {

// What a place takes, in "invalid type: {}, expected {}" and "invalid length {}, expected {}".
inline constexpr std::string_view kText = "a string";
inline constexpr std::string_view kBoolean = "a boolean";
inline constexpr std::string_view kList = "a sequence";
inline constexpr std::string_view kFewerElements = "fewer elements in array";
// "struct {name}": a place that takes the record.
std::string record_expectation(std::string_view record);
// "struct {name} with {fields} elements": the array form of the record.
std::string array_expectation(std::string_view record, std::size_t fields);

// "missing field `{}`"
std::string missing_field(std::string_view field);
// "duplicate field `{}`"
std::string duplicate_field(std::string_view field);
// "invalid length {}, expected {}"
std::string invalid_length(std::size_t length, std::string_view expected);

}  // namespace vorlane::records
