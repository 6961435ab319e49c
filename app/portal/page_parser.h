// The invoice page parser: portal HTML to an InvoiceData.
#pragma once

#include <string>
#include <string_view>

#include "app/records/invoice.h"
#include "core/result.h"

namespace vorlane {

// Fails only for a page with an element of class "error-box". Runs in the caller's thread.
core::Result<InvoiceData> parse_invoice_html(std::string_view html, std::string source_url);

}  // namespace vorlane
