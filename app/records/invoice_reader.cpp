// The invoice records' argument readers: the record readers over the parsed value.
#include <nlohmann/json.hpp>

#include "app/records/invoice.h"
#include "app/records/invoice_fields.h"
#include "app/records/json_tree_source.h"
#include "app/records/record_reader.h"
#include "core/json/json_value.h"

namespace vorlane {

namespace {

// Wraps the parsed value in a JsonTreeSource that lives only for this call. The shared record
// reader then runs over it, so argument errors use the same texts as file errors.
template <class Read>
auto read_tree(const nlohmann::json& value, Read read) {
  JsonTreeSource src(value);
  return read(src);
}

}  // namespace

core::Result<InvoiceData> read_invoice_data(const nlohmann::json& value) {
  return read_tree(value, records::read_record<InvoiceData>);
}

core::Result<LineItem> read_line_item(const nlohmann::json& value) {
  return read_tree(value, records::read_record<LineItem>);
}

core::Result<TaxBreakdown> read_tax_breakdown(const nlohmann::json& value) {
  return read_tree(value, records::read_record<TaxBreakdown>);
}

// `read_list` takes an array whose elements may each be in the object form or the array form.
core::Result<std::vector<InvoiceData>> read_invoice_list(const nlohmann::json& value) {
  return read_tree(value, records::read_list<InvoiceData>);
}

}  // namespace vorlane
