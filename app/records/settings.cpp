// The settings records' JSON forms, all derived from their field tables.
#include "app/records/settings.h"

#include <array>

#include "app/records/json_tree_source.h"
#include "app/records/record_reader.h"
#include "app/records/record_text_reader.h"
#include "app/records/record_writer.h"
#include "app/records/settings_fields.h"
#include "core/json/json_writer.h"

namespace vorlane {

// default_settings also takes its theme from here.
std::string default_theme() { return "system"; }

std::string settings_to_pretty_text(const UserSettings& settings) {
  return records::record_json(settings, core::JsonLayout::Pretty);
}

std::string settings_to_json(const UserSettings& settings) { return records::record_json(settings); }

// Goes through JsonTextSource, whose faults carry a position and which rejects anything but
// whitespace after the record.
core::Result<UserSettings> parse_settings_text(std::string_view text) {
  return records::read_record_text<UserSettings>(text);
}

// Goes through JsonTreeSource: faults carry no position, and a parsed object holds each key once,
// so the duplicate-field fault cannot arise here.
core::Result<UserSettings> read_settings_arg(const nlohmann::json& value) {
  JsonTreeSource src(value);
  return records::read_record<UserSettings>(src);
}

core::Result<ClipboardFormat> read_clipboard_format_arg(const nlohmann::json& value) {
  JsonTreeSource src(value);
  return records::read_record<ClipboardFormat>(src);
}

}  // namespace vorlane
