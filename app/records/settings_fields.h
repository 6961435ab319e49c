// The field tables of the settings records, in declaration order: the key order of both
// written forms and the value order of the array form.
#pragma once

#include <tuple>

#include "app/records/record_fields.h"
#include "app/records/settings.h"

namespace vorlane::records {

template <>
struct Table<ClipboardField> {
  static constexpr std::string_view name = "ClipboardField";
  static constexpr std::tuple fields{
      field("field_key", &ClipboardField::field_key),
      field("enabled", &ClipboardField::enabled),
  };
};

template <>
struct Table<ClipboardFormat> {
  static constexpr std::string_view name = "ClipboardFormat";
  static constexpr std::tuple fields{
      field("name", &ClipboardFormat::name),
      field("fields", &ClipboardFormat::fields),
      field("delimiter", &ClipboardFormat::delimiter),
      field("include_headers", &ClipboardFormat::include_headers),
      field("line_item_mode", &ClipboardFormat::line_item_mode),
  };
};

template <>
struct Table<UserSettings> {
  static constexpr std::string_view name = "UserSettings";
  static constexpr std::tuple fields{
      field("formats", &UserSettings::formats),
      field("active_format_name", &UserSettings::active_format_name),
      field("theme", &UserSettings::theme).absent_as(default_theme),
  };
};

}  // namespace vorlane::records
