// The invoice records carried through the system and their JSON form.
#pragma once

#include <string>
#include <vector>

namespace vorlane {

// Every value is kept as text, prices and quantities included, so reading and writing copy strings
// and never convert numbers. The defaulted == compares members in declaration order.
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

// A member added here must also be listed in Traits<InvoiceData> in invoice_fields.h, or the
// writer leaves it out of the JSON.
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

}  // namespace vorlane
