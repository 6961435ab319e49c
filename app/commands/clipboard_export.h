// Invoices as delimited text laid out by a clipboard format, and the two copy commands
// that put that text on the clipboard.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "app/records/invoice.h"
#include "app/records/settings.h"

namespace vorlane {

// The invoice's text field named exactly `key`; empty for line_items, tax_breakdowns and
// any other key.
std::string field_value(const InvoiceData& invoice, std::string_view key);
// The header cell of `key`; an unknown key is its own label.
std::string field_label(std::string_view key);

// An optional header row, then one row (summary) or one row per line item ("inline");
// rows joined by "\n", cells by the delimiter. A cell holding the delimiter, a CR or an LF,
// or beginning with a double quote, is quoted with its double quotes doubled; every
// other cell is written as it is.
std::string format_invoice_text(const InvoiceData& invoice, const ClipboardFormat& format);

// The texts of all invoices as one, with the header row only once at the top.
std::string format_invoices_text(const std::vector<InvoiceData>& invoices, const ClipboardFormat& format);

}  // namespace vorlane
