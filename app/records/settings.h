// The settings records (clipboard layouts and theme) and every JSON form they travel in:
// settings.json (pretty), command replies (compact) and command arguments.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vorlane {

struct ClipboardField {
  std::string field_key;
  bool enabled = false;
  bool operator==(const ClipboardField&) const = default;
};

struct ClipboardFormat {
  std::string name;
  std::vector<ClipboardField> fields;
  std::string delimiter;
  bool include_headers = false;
  std::string line_item_mode;
  bool operator==(const ClipboardFormat&) const = default;
};

struct UserSettings {
  std::vector<ClipboardFormat> formats;
  std::string active_format_name;
  std::string theme;
  bool operator==(const UserSettings&) const = default;
};

// "system": the theme of settings that name none.
std::string default_theme();

// Two-space indent, keys in declaration order, no final line break.
std::string settings_to_pretty_text(const UserSettings& settings);
// The same without any whitespace: the form of command replies.
std::string settings_to_json(const UserSettings& settings);

// The whole text of settings.json; errors end with " at line L column C".
core::Result<UserSettings> parse_settings_text(std::string_view text);

// Parsed command arguments (object or array form); errors are the bare reader texts.
core::Result<UserSettings> read_settings_arg(const nlohmann::json& value);
core::Result<ClipboardFormat> read_clipboard_format_arg(const nlohmann::json& value);

}  // namespace vorlane
