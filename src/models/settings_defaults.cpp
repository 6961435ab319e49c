/*
 * Builds the settings used when none are stored: one tab-delimited format with every listed field
 * enabled, which is also the active format. It also updates stored formats by inserting fields
 * they lack.
 */
#include "src/models/settings_defaults.h"

#include <algorithm>
#include <string_view>

namespace vorlane {

namespace {

constexpr std::string_view kDefaultFormatName = "Excel (Tab-delimited)";

constexpr std::string_view kDefaultFieldKeys[] = {
    "company_name", "tpin",         "customer_name", "customer_tpin", "invoice_number", "invoice_date",
    "invoice_type", "payment_type", "line_items",    "subtotal",      "vat",            "total",
};

auto find_key(std::vector<ClipboardField>& fields, std::string_view key) {
  return std::find_if(fields.begin(), fields.end(), [&](const ClipboardField& f) { return f.field_key == key; });
}

// Inserts `key` after the first field keyed `anchor`, or at the end, unless `key` is there.
void ensure_field(std::vector<ClipboardField>& fields, std::string_view key, std::string_view anchor) {
  // Returning early when the key exists makes migration idempotent. E.g. fields [tpin, total] gain
  // customer_tpin after tpin, giving [tpin, customer_tpin, total]. When the anchor is not found,
  // at stays end() and the new field is appended.
  if (find_key(fields, key) != fields.end()) return;
  auto at = find_key(fields, anchor);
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

UserSettings migrate_settings(UserSettings settings) {
  for (auto& format : settings.formats) {
    ensure_field(format.fields, "customer_tpin", "tpin");
    // With no field keyed "name", customer_name is appended at the end of the list. Both inserted
    // fields are enabled.
    ensure_field(format.fields, "customer_name", "name");
  }
  return settings;
}

}  // namespace vorlane
