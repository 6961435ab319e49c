// Fuzzes the strict invoice readers with arbitrary JSON argument values.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = nlohmann::json::parse(data, data + size, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) return 0;
  if (auto invoice = vorlane::read_invoice_data(value); invoice.ok()) vorlane::fuzz::check_round_trip(*invoice);
  if (auto list = vorlane::read_invoice_list(value); list.ok()) {
    for (const auto& invoice : *list) vorlane::fuzz::check_round_trip(invoice);
  }
  (void)vorlane::read_line_item(value);
  (void)vorlane::read_tax_breakdown(value);
  return 0;
}
