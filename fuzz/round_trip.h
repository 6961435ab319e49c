// The property both fuzz targets check: a record written as JSON reads back equal.
#pragma once

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "src/models/invoice.h"

namespace vorlane::fuzz {

inline void check_round_trip(const InvoiceData& invoice) {
  const auto text = invoice_to_json(invoice);
  const auto value = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  auto fail = [&](const char* what) {
    std::fprintf(stderr, "round trip failed (%s): %s\n", what, text.c_str());
    std::abort();
  };
  if (value.is_discarded()) fail("not JSON");
  auto back = read_invoice_data(value);
  if (!back.ok()) fail(back.error().c_str());
  if (!(*back == invoice)) fail("not equal");
}

}  // namespace vorlane::fuzz
