// The scalar rules of the record readers and their invalid-type fault.
#include "src/models/record_reader.h"

#include "core/json/json_value.h"

namespace vorlane::records {

// A failure from met() is passed on unchanged. Otherwise the invalid-type text built from the met
// value goes through src.fault.
Err<std::string> type_fault(JsonSource& src, std::string_view expected) {
  auto met = src.met();
  if (!met) return Err<std::string>{std::move(met).error()};
  return Err<std::string>{src.fault(invalid_type(*met, expected))};
}

// Peeks first so that a non-string value gets the invalid-type text naming kText, rather than
// whatever take_string would report.
Result<std::string> read_text(JsonSource& src) {
  auto shape = src.peek();
  if (!shape) return err(std::move(shape).error());
  if (*shape != JsonShape::String) return type_fault(src, kText);
  return src.take_string();
}

Result<bool> read_bool(JsonSource& src) {
  auto shape = src.peek();
  if (!shape) return err(std::move(shape).error());
  if (*shape != JsonShape::Boolean) return type_fault(src, kBoolean);
  return src.take_bool();
}

}  // namespace vorlane::records
