// Fuzzes the record readers: the invoice and settings readers over arbitrary JSON argument
// values, and the settings file reader over arbitrary text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto from_file = vorlane::parse_settings_text(text);
  if (from_file.ok()) vorlane::fuzz::check_file_round_trip(*from_file);

  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  if (auto invoice = vorlane::read_invoice_data(value); invoice.ok()) vorlane::fuzz::check_round_trip(*invoice);
  if (auto list = vorlane::read_invoice_list(value); list.ok()) {
    for (const auto& invoice : *list) vorlane::fuzz::check_round_trip(invoice);
  }
  (void)vorlane::read_line_item(value);
  (void)vorlane::read_tax_breakdown(value);
  (void)vorlane::read_clipboard_format_arg(value);
  if (auto settings = vorlane::read_settings_arg(value); settings.ok()) {
    vorlane::fuzz::check_round_trip(*settings);
    // Both sources read one text alike: where both accept it, they give one record.
    if (from_file.ok() && !(*from_file == *settings)) vorlane::fuzz::fail("file and argument differ", value.dump());
  }
  return 0;
}
