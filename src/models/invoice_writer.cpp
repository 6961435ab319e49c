// The object form of the invoice records as compact JSON text.
#include <string>
#include <vector>

#include "core/json/json_writer.h"
#include "src/models/invoice.h"
#include "src/models/invoice_fields.h"

namespace vorlane {

namespace {

// Declared ahead because write_record and the vector overload of write_value call each other for
// nested lists such as line_items.
template <class Record>
void write_record(const Record& record, JsonWriter& out);

void write_value(const std::string& text, JsonWriter& out) { out.string(text); }

template <class Record>
void write_value(const std::vector<Record>& list, JsonWriter& out) {
  out.begin_array();
  for (const auto& record : list) write_record(record, out);
  out.end_array();
}

template <class Record>
void write_record(const Record& record, JsonWriter& out) {
  out.begin_object();
  // The visitor always returns true, so every field is written. The member's type picks the
  // write_value overload: a string or an array, e.g. "tax_breakdowns":[{"label":…,"amount":…}].
  invoice_fields::visit_fields<Record>(record, [&](std::size_t, std::string_view name, const auto& value) {
    out.key(name);
    write_value(value, out);
    return true;
  });
  out.end_object();
}

}  // namespace

void write_invoice_data(const InvoiceData& invoice, JsonWriter& out) { write_record(invoice, out); }

std::string invoice_to_json(const InvoiceData& invoice) {
  JsonWriter out;
  write_invoice_data(invoice, out);
  return out.take();
}

}  // namespace vorlane
