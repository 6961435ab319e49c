// Writes the records of the field tables as JSON objects: every field under its name, in
// declaration order, lists as arrays of their records' objects.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "app/records/record_fields.h"
#include "core/json/json_writer.h"

namespace vorlane::records {

template <class Record>
void write_record(const Record& record, core::JsonWriter& out);

namespace detail {

inline void write_value(const std::string& text, core::JsonWriter& out) { out.string(text); }
inline void write_value(bool b, core::JsonWriter& out) { out.boolean(b); }
inline void write_value(std::uint32_t n, core::JsonWriter& out) { out.unsigned_number(n); }
template <class Record>
void write_value(const std::vector<Record>& list, core::JsonWriter& out) {
  out.begin_array();
  for (const auto& record : list) write_record(record, out);
  out.end_array();
}

}  // namespace detail

template <class Record>
void write_record(const Record& record, core::JsonWriter& out) {
  out.begin_object();
  visit_fields<Record>(record, [&](std::size_t, const auto& field, const auto& value) {
    out.key(field.name);
    detail::write_value(value, out);
    return true;
  });
  out.end_object();
}

template <class Record>
std::string record_json(const Record& record, core::JsonLayout layout = core::JsonLayout::Compact) {
  core::JsonWriter out(layout);
  write_record(record, out);
  return out.take();
}

}  // namespace vorlane::records
