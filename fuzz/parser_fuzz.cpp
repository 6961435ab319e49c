// Fuzzes the invoice page parser with arbitrary page text.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "app/portal/page_parser.h"
#include "fuzz/round_trip.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view page(reinterpret_cast<const char*>(data), size);
  auto invoice = vorlane::parse_invoice_html(page, "https://portal.zra.org.zm/v");
  if (invoice.ok()) vorlane::fuzz::check_round_trip(*invoice);
  return 0;
}
