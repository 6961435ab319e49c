// The object form of the invoice records as compact JSON text.
#include <string>
#include <vector>

#include "app/records/invoice.h"
#include "app/records/invoice_fields.h"
#include "app/records/record_writer.h"
#include "core/json/json_writer.h"

namespace vorlane {

void write_invoice_data(const InvoiceData& invoice, core::JsonWriter& out) { records::write_record(invoice, out); }

std::string invoice_to_json(const InvoiceData& invoice) { return records::record_json(invoice); }

}  // namespace vorlane
