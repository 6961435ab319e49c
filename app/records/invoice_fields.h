// The field tables of the invoice records: JSON names in declaration order and the
// clipboard header of each column. Every text field of an invoice has a label; the two
// lists have none (line_items stands for the line-item columns, tax lines are never copied).
#pragma once

#include <tuple>

#include "app/records/invoice.h"
#include "app/records/record_fields.h"

namespace vorlane::records {

// Each `field` takes the JSON name, the member and, optionally, the clipboard header. The entries
// follow the struct's member order, as the JSON names do.
template <>
struct Table<LineItem> {
  static constexpr std::string_view name = "LineItem";
  // The eight line-item columns. Every entry has a header, so every column can be copied.
  static constexpr std::tuple fields{
      field("description", &LineItem::description, "Item Description"),
      field("unit_price", &LineItem::unit_price, "Unit Price"),
      field("tax_category", &LineItem::tax_category, "Tax Category"),
      field("rrp", &LineItem::rrp, "RRP"),
      field("quantity", &LineItem::quantity, "Quantity"),
      field("uom", &LineItem::uom, "UOM"),
      field("discount", &LineItem::discount, "Discount"),
      field("amount", &LineItem::amount, "Amount"),
  };
};

// Both entries are two-argument `field`s with no header, so a tax line has no clipboard column.
template <>
struct Table<TaxBreakdown> {
  static constexpr std::string_view name = "TaxBreakdown";
  static constexpr std::tuple fields{
      field("label", &TaxBreakdown::label),
      field("amount", &TaxBreakdown::amount),
  };
};

template <>
struct Table<InvoiceData> {
  static constexpr std::string_view name = "InvoiceData";
  // The entries follow InvoiceData's declaration order, which the written keys also follow.
  // `line_items` and `tax_breakdowns` are vectors, read and written as lists of the records tabled
  // above, and carry no header. The number of entries sets how many elements an array form may
  // hold before the extra-element fault.
  static constexpr std::tuple fields{
      field("company_name", &InvoiceData::company_name, "Company Name"),
      field("tpin", &InvoiceData::tpin, "TPIN"),
      field("phone", &InvoiceData::phone, "Phone"),
      field("email", &InvoiceData::email, "Email"),
      field("customer_tpin", &InvoiceData::customer_tpin, "Customer TPIN"),
      field("customer_name", &InvoiceData::customer_name, "Customer Name"),
      field("invoice_number", &InvoiceData::invoice_number, "Invoice Number"),
      field("invoice_date", &InvoiceData::invoice_date, "Invoice Date"),
      field("invoice_type", &InvoiceData::invoice_type, "Invoice Type"),
      field("payment_type", &InvoiceData::payment_type, "Payment Type"),
      field("sdc_id", &InvoiceData::sdc_id, "SDC ID"),
      field("line_items", &InvoiceData::line_items),
      field("tax_breakdowns", &InvoiceData::tax_breakdowns),
      field("subtotal", &InvoiceData::subtotal, "Subtotal"),
      field("vat", &InvoiceData::vat, "VAT"),
      field("total", &InvoiceData::total, "Total"),
      field("internal_data", &InvoiceData::internal_data, "Internal Data"),
      field("receipt_signature", &InvoiceData::receipt_signature, "Receipt Signature"),
      field("source_url", &InvoiceData::source_url, "Source URL"),
  };
};

}  // namespace vorlane::records
