// The property both fuzz targets check: a record written as JSON reads back equal.
#pragma once

#include <cstdlib>

#include <nlohmann/json.hpp>

#include "src/models/invoice.h"

namespace vorlane::fuzz {

inline void check_round_trip(const InvoiceData& invoice) {
  const auto text = invoice_to_json(invoice);
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (value.is_discarded()) std::abort();
  auto back = read_invoice_data(value);
  if (!back.ok() || !(*back == invoice)) std::abort();
}

}  // namespace vorlane::fuzz
