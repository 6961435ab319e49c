// The strict readers of the invoice records: object form or array form, every field
// required, texts only from JSON strings, the first fault ends the read.
#include <bitset>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/json_value.h"
#include "src/models/invoice.h"
#include "src/models/invoice_fields.h"

namespace vorlane {

namespace {

using nlohmann::json;

template <class Record>
Result<Record> read_record(const json& value);

Result<void> read_value(const json& value, std::string& text) {
  if (!value.is_string()) return err(invalid_type(value, "a string"));
  text = value.get_ref<const std::string&>();
  return {};
}

template <class Record>
Result<std::vector<Record>> read_list(const json& value) {
  if (!value.is_array()) return err(invalid_type(value, "a sequence"));
  std::vector<Record> list;
  list.reserve(value.size());
  for (const auto& element : value) {
    auto record = read_record<Record>(element);
    if (!record) return err(std::move(record).error());
    list.push_back(std::move(record).value());
  }
  return list;
}

template <class Record>
Result<void> read_value(const json& value, std::vector<Record>& list) {
  auto read = read_list<Record>(value);
  if (!read) return err(std::move(read).error());
  list = std::move(read).value();
  return {};
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

template <class Record>
Result<Record> read_map(const json& object) {
  if (!object.is_object()) return err(invalid_type(object, invoice_fields::Traits<Record>::expectation));
  Record record;
  std::bitset<invoice_fields::field_count<Record>> filled;
  std::string error;
  // A std::map-backed object iterates its keys in ascending byte order.
  for (auto member_it = object.begin(); member_it != object.end(); ++member_it) {
    const std::string& key = member_it.key();
    const json& value = member_it.value();
    invoice_fields::visit_fields<Record>(record, [&](std::size_t i, std::string_view name, auto& member) {
      if (name != key) return true;
      auto read = read_value(value, member);
      if (!read) error = std::move(read).error();
      filled.set(i);
      return false;
    });
    if (!error.empty()) return err(std::move(error));
  }
  invoice_fields::visit_fields<Record>(record, [&](std::size_t i, std::string_view name, auto&) {
    if (filled.test(i)) return true;
    error = fmt::format("missing field `{}`", name);
    return false;
  });
  if (!error.empty()) return err(std::move(error));
  return record;
}

template <class Record>
Result<Record> read_seq(const json& array) {
  using invoice_fields::Traits;
  if (!array.is_array()) return err(invalid_type(array, Traits<Record>::expectation));
  Record record;
  std::string error;
  invoice_fields::visit_fields<Record>(record, [&](std::size_t i, std::string_view, auto& member) {
    if (array.size() == i) {
      error = invalid_length(i, Traits<Record>::length);
      return false;
    }
    auto read = read_value(array[i], member);
    if (!read) error = std::move(read).error();
    return read.ok();
  });
  if (!error.empty()) return err(std::move(error));
  if (array.size() > invoice_fields::field_count<Record>) {
    return err(invalid_length(array.size(), "fewer elements in array"));
  }
  return record;
}

template <class Record>
Result<Record> read_record(const json& value) {
  if (value.is_array()) return read_seq<Record>(value);
  if (value.is_object()) return read_map<Record>(value);
  return err(invalid_type(value, invoice_fields::Traits<Record>::expectation));
}

}  // namespace

Result<InvoiceData> read_invoice_data(const json& value) { return read_record<InvoiceData>(value); }
Result<InvoiceData> read_invoice_data_map(const json& object) { return read_map<InvoiceData>(object); }
Result<InvoiceData> read_invoice_data_seq(const json& array) { return read_seq<InvoiceData>(array); }

Result<LineItem> read_line_item(const json& value) { return read_record<LineItem>(value); }
Result<LineItem> read_line_item_map(const json& object) { return read_map<LineItem>(object); }
Result<LineItem> read_line_item_seq(const json& array) { return read_seq<LineItem>(array); }

Result<TaxBreakdown> read_tax_breakdown(const json& value) { return read_record<TaxBreakdown>(value); }
Result<TaxBreakdown> read_tax_breakdown_map(const json& object) { return read_map<TaxBreakdown>(object); }
Result<TaxBreakdown> read_tax_breakdown_seq(const json& array) { return read_seq<TaxBreakdown>(array); }

Result<std::vector<InvoiceData>> read_invoice_list(const json& value) { return read_list<InvoiceData>(value); }

}  // namespace vorlane
