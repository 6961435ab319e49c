// The invoice page parser: portal HTML to an InvoiceData.
#pragma once

#include <string>
#include <string_view>

#include "app/records/invoice.h"
#include "core/result.h"

namespace vorlane {

// Fails for a page with an element of class "error-box", and for one past the parse's
// bounds (elements nested too deep, more text than an invoice may hold, memory running
// out). Runs in the caller's thread.
core::Result<InvoiceData> parse_invoice_html(std::string_view html, std::string source_url);

}  // namespace vorlane
