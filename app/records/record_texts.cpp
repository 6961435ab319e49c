/*
 * Formats the texts that the record readers share; each function fills one fixed pattern, e.g.
 * invalid_length(3, array_expectation("X", 5)) gives "invalid length 3, expected struct X with 5
 * elements".
 */
#include "app/records/record_texts.h"

#include <fmt/format.h>

namespace vorlane::records {

std::string record_expectation(std::string_view record) { return fmt::format("struct {}", record); }

std::string array_expectation(std::string_view record, std::size_t fields) {
  return fmt::format("struct {} with {} elements", record, fields);
}

std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }

std::string duplicate_field(std::string_view field) { return fmt::format("duplicate field `{}`", field); }

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

}  // namespace vorlane::records
