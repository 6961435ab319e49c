// The invoice records' argument readers: the record readers over the parsed value.
#include <nlohmann/json.hpp>

#include "core/json/json_value.h"
#include "src/models/invoice.h"
#include "src/models/invoice_fields.h"
#include "src/models/json_tree_source.h"
#include "src/models/record_reader.h"

namespace vorlane {

namespace {

// Wraps the value in a JsonTreeSource for one read. The source keeps only a pointer to value, and
// value outlives it because the source is destroyed when read returns.
template <class Read>
auto read_tree(const nlohmann::json& value, Read read) {
  JsonTreeSource src(value);
  return read(src);
}

}  // namespace

// The function template instantiation is passed as Read, so the entry points here differ only in
// which records reader receives the source.
Result<InvoiceData> read_invoice_data(const nlohmann::json& value) {
  return read_tree(value, records::read_record<InvoiceData>);
}
// The _map and _seq variants hand the value straight to read_object_form or read_array_form; the
// same pattern repeats for each record below.
Result<InvoiceData> read_invoice_data_map(const nlohmann::json& object) {
  return read_tree(object, records::read_object_form<InvoiceData>);
}
Result<InvoiceData> read_invoice_data_seq(const nlohmann::json& array) {
  return read_tree(array, records::read_array_form<InvoiceData>);
}

Result<LineItem> read_line_item(const nlohmann::json& value) {
  return read_tree(value, records::read_record<LineItem>);
}
Result<LineItem> read_line_item_map(const nlohmann::json& object) {
  return read_tree(object, records::read_object_form<LineItem>);
}
Result<LineItem> read_line_item_seq(const nlohmann::json& array) {
  return read_tree(array, records::read_array_form<LineItem>);
}

Result<TaxBreakdown> read_tax_breakdown(const nlohmann::json& value) {
  return read_tree(value, records::read_record<TaxBreakdown>);
}
Result<TaxBreakdown> read_tax_breakdown_map(const nlohmann::json& object) {
  return read_tree(object, records::read_object_form<TaxBreakdown>);
}
Result<TaxBreakdown> read_tax_breakdown_seq(const nlohmann::json& array) {
  return read_tree(array, records::read_array_form<TaxBreakdown>);
}

Result<std::vector<InvoiceData>> read_invoice_list(const nlohmann::json& value) {
  return read_tree(value, records::read_list<InvoiceData>);
}

}  // namespace vorlane
