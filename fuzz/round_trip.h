// The property the fuzz targets check: a record written as JSON reads back equal, from
// the parsed argument and, for the settings, from the file text in both layouts.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "app/records/invoice.h"
#include "app/records/settings.h"
#include "fuzz/fault.h"

namespace vorlane::fuzz {

[[noreturn]] inline void fail(const std::string& what, const std::string& text) {
  fault("round trip failed (" + what + ")", text);
}

template <class Record, class Read>
void check_reads_back(const Record& record, const std::string& text, Read read) {
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) fail("not JSON", text);
  auto back = read(value);
  if (!back.ok()) fail(back.error().c_str(), text);
  if (!(*back == record)) fail("not equal", text);
}

inline void check_round_trip(const InvoiceData& invoice) {
  check_reads_back(invoice, invoice_to_json(invoice), read_invoice_data);
}

// Settings read from a file may hold any bytes, which only the file reader takes back.
inline void check_file_round_trip(const UserSettings& settings) {
  for (const std::string& text : {settings_to_json(settings), settings_to_pretty_text(settings)}) {
    auto back = parse_settings_text(text);
    if (!back.ok()) fail(back.error().c_str(), text);
    if (!(*back == settings)) fail("not equal", text);
  }
}

inline void check_round_trip(const UserSettings& settings) {
  check_reads_back(settings, settings_to_json(settings), read_settings_arg);
  check_file_round_trip(settings);
}

}  // namespace vorlane::fuzz
