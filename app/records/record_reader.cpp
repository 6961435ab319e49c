// The scalar rules of the record readers and their invalid-type fault.
#include "app/records/record_reader.h"

#include "core/json/json_value.h"

namespace vorlane::records {

// A failure of take_for_type_fault itself is passed on in place of the type fault; otherwise the
// source's fault adds its own part, such as a position.
core::Err<std::string> type_fault(JsonSource& src, std::string_view expected) {
  auto found = src.take_for_type_fault();
  if (!found) return core::Err<std::string>{std::move(found).error()};
  return core::Err<std::string>{src.fault(core::invalid_type(*found, expected))};
}

// The shape is checked first, so take_string never meets another kind; a peek error passes on
// unchanged.
core::Result<std::string> read_text(JsonSource& src) {
  auto shape = src.peek();
  if (!shape) return core::err(std::move(shape).error());
  if (*shape != JsonShape::String) return type_fault(src, kText);
  return src.take_string();
}

core::Result<bool> read_bool(JsonSource& src) {
  auto shape = src.peek();
  if (!shape) return core::err(std::move(shape).error());
  if (*shape != JsonShape::Boolean) return type_fault(src, kBoolean);
  return src.take_bool();
}

}  // namespace vorlane::records
