// The invoice records carried through the system and their JSON form.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "core/result.h"

namespace core {
class JsonWriter;
}

namespace vorlane {

struct LineItem {
  std::string description;
  std::string unit_price;
  std::string tax_category;
  std::string rrp;
  std::string quantity;
  std::string uom;
  std::string discount;
  std::string amount;
  bool operator==(const LineItem&) const = default;
};

struct TaxBreakdown {
  std::string label;
  std::string amount;
  bool operator==(const TaxBreakdown&) const = default;
};

struct InvoiceData {
  std::string company_name;
  std::string tpin;
  std::string phone;
  std::string email;
  std::string customer_tpin;
  std::string customer_name;
  std::string invoice_number;
  std::string invoice_date;
  std::string invoice_type;
  std::string payment_type;
  std::string sdc_id;
  std::vector<LineItem> line_items;
  std::vector<TaxBreakdown> tax_breakdowns;
  std::string subtotal;
  std::string vat;
  std::string total;
  std::string internal_data;
  std::string receipt_signature;
  std::string source_url;
  bool operator==(const InvoiceData&) const = default;
};

// Writing: compact object form, keys in declaration order, every key present.
void write_invoice_data(const InvoiceData& invoice, core::JsonWriter& out);
std::string invoice_to_json(const InvoiceData& invoice);

// Reading an already-parsed value (object keys in ascending byte order). A record is
// read from its object form or its array form; the error is the reader's text
// ("invalid type: ...", "missing field `...`", "invalid length ...").
core::Result<InvoiceData> read_invoice_data(const nlohmann::json& value);
core::Result<LineItem> read_line_item(const nlohmann::json& value);
core::Result<TaxBreakdown> read_tax_breakdown(const nlohmann::json& value);

// A JSON array of invoices, each in either form.
core::Result<std::vector<InvoiceData>> read_invoice_list(const nlohmann::json& value);

}  // namespace vorlane
