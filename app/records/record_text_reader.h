// Reads a record that is the whole text of a file (the settings and statistics files).
#pragma once

#include <string_view>
#include <utility>

#include "app/records/json_text_source.h"
#include "app/records/record_reader.h"
#include "core/result.h"

namespace vorlane::records {

// The record in either form; only whitespace may follow it.
template <class Record>
core::Result<Record> read_record_text(std::string_view text) {
  JsonTextSource src(text);
  auto record = read_record<Record>(src);
  if (!record) return record;
  if (auto end = src.finish(); !end) return core::err(std::move(end).error());
  return record;
}

}  // namespace vorlane::records
