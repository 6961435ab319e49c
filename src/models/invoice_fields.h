// The field tables of the invoice records, in declaration order: the one list that the
// JSON writer and the readers walk, so the two can never disagree on names or order.
#pragma once

#include <cstddef>
#include <string_view>
#include <tuple>
#include <utility>

#include "src/models/invoice.h"

namespace vorlane::invoice_fields {

// Pairs a JSON key with a pointer to the record member it maps to. The member type is kept, so a
// visitor receives each member with its real type, string or vector.
template <class Record, class Member>
struct Field {
  std::string_view name;
  Member Record::*member;
};

template <class Record, class Member>
constexpr Field<Record, Member> field(std::string_view name, Member Record::*member) {
  return {name, member};
}

template <class Record>
struct Traits;

template <>
struct Traits<LineItem> {
  static constexpr std::string_view expectation = "struct LineItem";
  // The count in this text must equal the number of entries in fields below. Nothing checks that
  // the two agree.
  static constexpr std::string_view length = "struct LineItem with 8 elements";
  static constexpr auto fields = std::tuple{
      field("description", &LineItem::description), field("unit_price", &LineItem::unit_price),
      field("tax_category", &LineItem::tax_category), field("rrp", &LineItem::rrp),
      field("quantity", &LineItem::quantity), field("uom", &LineItem::uom),
      field("discount", &LineItem::discount), field("amount", &LineItem::amount)};
};

template <>
struct Traits<TaxBreakdown> {
  static constexpr std::string_view expectation = "struct TaxBreakdown";
  static constexpr std::string_view length = "struct TaxBreakdown with 2 elements";
  static constexpr auto fields =
      std::tuple{field("label", &TaxBreakdown::label), field("amount", &TaxBreakdown::amount)};
};

template <>
struct Traits<InvoiceData> {
  static constexpr std::string_view expectation = "struct InvoiceData";
  static constexpr std::string_view length = "struct InvoiceData with 19 elements";
  // Listed in the member order of InvoiceData. The writer emits keys in this order, and the two
  // nested lists are visited as vectors of their own records.
  static constexpr auto fields = std::tuple{
      field("company_name", &InvoiceData::company_name), field("tpin", &InvoiceData::tpin),
      field("phone", &InvoiceData::phone), field("email", &InvoiceData::email),
      field("customer_tpin", &InvoiceData::customer_tpin),
      field("customer_name", &InvoiceData::customer_name),
      field("invoice_number", &InvoiceData::invoice_number),
      field("invoice_date", &InvoiceData::invoice_date),
      field("invoice_type", &InvoiceData::invoice_type),
      field("payment_type", &InvoiceData::payment_type), field("sdc_id", &InvoiceData::sdc_id),
      field("line_items", &InvoiceData::line_items),
      field("tax_breakdowns", &InvoiceData::tax_breakdowns),
      field("subtotal", &InvoiceData::subtotal), field("vat", &InvoiceData::vat),
      field("total", &InvoiceData::total), field("internal_data", &InvoiceData::internal_data),
      field("receipt_signature", &InvoiceData::receipt_signature),
      field("source_url", &InvoiceData::source_url)};
};

// Taken from the tuple itself, so it is 8, 2 and 19 for the three records.
template <class Record>
constexpr std::size_t field_count = std::tuple_size_v<decltype(Traits<Record>::fields)>;

// Calls visit(index, name, member-of-record) for each field in order while it returns true;
// returns false when a visit stopped the walk.
template <class Record, class RecordRef, class Visit>
bool visit_fields(RecordRef& record, Visit&& visit) {
  // Expands to one visit call per field joined by &&, so the calls run left to right and stop at
  // the first false. The index is passed as a size_t. For TaxBreakdown this is visit(0, "label",
  // r.label) && visit(1, "amount", r.amount). When RecordRef is const, each member reaches the
  // visitor as a const reference.
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (... && visit(I, std::get<I>(Traits<Record>::fields).name,
                         record.*(std::get<I>(Traits<Record>::fields).member)));
  }(std::make_index_sequence<field_count<Record>>{});
}

}  // namespace vorlane::invoice_fields
