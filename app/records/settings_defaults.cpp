/*
 * Builds the default settings, one tab-delimited format with every listed invoice field enabled,
 * and migrates loaded settings by inserting the customer fields into any format that lacks them.
 * Field keys come from the invoice field table through name_of, so they follow that table's names.
 */
#include "app/records/settings_defaults.h"

#include <algorithm>
#include <string_view>

#include "app/records/invoice_fields.h"

namespace vorlane {

namespace {

using records::name_of;

constexpr std::string_view kDefaultFormatName = "Excel (Tab-delimited)";

// name_of runs at compile time here; a member missing from the table would give an empty key.
constexpr std::string_view kDefaultFieldKeys[] = {
    name_of(&InvoiceData::company_name),
    name_of(&InvoiceData::tpin),
    name_of(&InvoiceData::customer_name),
    name_of(&InvoiceData::customer_tpin),
    name_of(&InvoiceData::invoice_number),
    name_of(&InvoiceData::invoice_date),
    name_of(&InvoiceData::invoice_type),
    name_of(&InvoiceData::payment_type),
    name_of(&InvoiceData::line_items),
    name_of(&InvoiceData::subtotal),
    name_of(&InvoiceData::vat),
    name_of(&InvoiceData::total),
};

auto find_key(std::vector<ClipboardField>& fields, std::string_view key) {
  return std::find_if(fields.begin(), fields.end(), [&](const ClipboardField& f) { return f.field_key == key; });
}

// Inserts `key` after the first field keyed `anchor`, or at the end, unless `key` is there.
void ensure_field(std::vector<ClipboardField>& fields, std::string_view key, std::string_view anchor) {
  if (find_key(fields, key) != fields.end()) return;
  auto at = find_key(fields, anchor);
  // Stepping past the anchor puts the new field right after it, so [A, B] with anchor A becomes
  // [A, key, B]; with no anchor, at stays at end and the field is appended.
  if (at != fields.end()) ++at;
  fields.insert(at, ClipboardField{std::string(key), true});
}

}  // namespace

UserSettings default_settings() {
  ClipboardFormat format;
  format.name = kDefaultFormatName;
  for (std::string_view key : kDefaultFieldKeys) format.fields.push_back({std::string(key), true});
  format.delimiter = "\t";
  format.include_headers = true;
  format.line_item_mode = "inline";

  UserSettings settings;
  settings.formats.push_back(std::move(format));
  settings.active_format_name = kDefaultFormatName;
  settings.theme = default_theme();
  return settings;
}

// Running this twice adds nothing, since ensure_field returns early on a key already present.
UserSettings migrate_settings(UserSettings settings) {
  for (auto& format : settings.formats) {
    ensure_field(format.fields, name_of(&InvoiceData::customer_tpin), name_of(&InvoiceData::tpin));
    // "name" is no invoice field, so that anchor stays a plain key.
    ensure_field(format.fields, name_of(&InvoiceData::customer_name), "name");
  }
  return settings;
}

}  // namespace vorlane
