// Invoices as delimited text laid out by a clipboard format, and the two copy commands
// that put that text on the clipboard.
#pragma once

#include <string>
#include <vector>

#include "app/records/invoice.h"
#include "app/records/settings.h"

namespace vorlane {

// An optional header row, then one row (summary) or one row per line item ("inline");
// rows joined by "\n", cells by the delimiter. A cell holding the delimiter, a CR or an LF,
// or beginning with a double quote, is quoted with its double quotes doubled; every
// other cell is written as it is.
std::string format_invoice_text(const InvoiceData& invoice, const ClipboardFormat& format);

// The texts of all invoices as one, with the header row only once at the top.
std::string format_invoices_text(const std::vector<InvoiceData>& invoices, const ClipboardFormat& format);

}  // namespace vorlane
