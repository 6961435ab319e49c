// The settings records' written forms, the argument readers, defaults and migration.
#include <gtest/gtest.h>

#include "app/records/settings.h"
#include "app/records/settings_defaults.h"

namespace vorlane {
namespace {

// Compact text of default_settings(). It has one format with twelve enabled fields, a tab
// delimiter, headers on and inline line items; that format is also the active one, and the theme
// is "system".
const char* const kDefaultsCompact =
    R"j({"formats":[{"name":"Excel (Tab-delimited)","fields":[)j"
    R"j({"field_key":"company_name","enabled":true},{"field_key":"tpin","enabled":true},)j"
    R"j({"field_key":"customer_name","enabled":true},{"field_key":"customer_tpin","enabled":true},)j"
    R"j({"field_key":"invoice_number","enabled":true},{"field_key":"invoice_date","enabled":true},)j"
    R"j({"field_key":"invoice_type","enabled":true},{"field_key":"payment_type","enabled":true},)j"
    R"j({"field_key":"line_items","enabled":true},{"field_key":"subtotal","enabled":true},)j"
    R"j({"field_key":"vat","enabled":true},{"field_key":"total","enabled":true}],)j"
    R"j("delimiter":"\t","include_headers":true,"line_item_mode":"inline"}],)j"
    R"j("active_format_name":"Excel (Tab-delimited)","theme":"system"})j";

// One enabled field as the pretty writer lays it out at its depth. The brace sits at eight spaces
// and the keys at ten, so each level adds two spaces.
std::string pretty_field(const char* key) {
  return std::string("        {\n          \"field_key\": \"") + key + "\",\n          \"enabled\": true\n        }";
}

TEST(SettingsForms, DefaultsCompactAndPretty) {
  EXPECT_EQ(settings_to_json(default_settings()), kDefaultsCompact);

  std::string fields;
  for (const char* key : {"company_name", "tpin", "customer_name", "customer_tpin", "invoice_number", "invoice_date",
                          "invoice_type", "payment_type", "line_items", "subtotal", "vat", "total"}) {
    // The first field follows "[" with a bare newline and the rest with ",\n", so the list has no
    // trailing comma.
    fields += (fields.empty() ? "\n" : ",\n") + pretty_field(key);
  }
  // The pretty form keeps the compact form's key order, puts ": " after each key and indents each
  // level by two spaces.
  const std::string expected =
      "{\n  \"formats\": [\n    {\n      \"name\": \"Excel (Tab-delimited)\",\n"
      "      \"fields\": [" +
      fields +
      "\n      ],\n"
      "      \"delimiter\": \"\\t\",\n      \"include_headers\": true,\n"
      "      \"line_item_mode\": \"inline\"\n    }\n  ],\n"
      "  \"active_format_name\": \"Excel (Tab-delimited)\",\n  \"theme\": \"system\"\n}";
  EXPECT_EQ(settings_to_pretty_text(default_settings()), expected);
}

TEST(SettingsForms, SmallExamples) {
  UserSettings one{{ClipboardFormat{"Excel (Tab-delimited)", {{"company_name", true}}, "\t", true, "inline"}},
                   "Excel (Tab-delimited)",
                   "system"};
  // A one-field format shows the complete pretty layout, including the closing brackets at each
  // depth and no newline after the final brace.
  EXPECT_EQ(settings_to_pretty_text(one), R"j({
  "formats": [
    {
      "name": "Excel (Tab-delimited)",
      "fields": [
        {
          "field_key": "company_name",
          "enabled": true
        }
      ],
      "delimiter": "\t",
      "include_headers": true,
      "line_item_mode": "inline"
    }
  ],
  "active_format_name": "Excel (Tab-delimited)",
  "theme": "system"
})j");
  EXPECT_EQ(settings_to_json(one),
            R"j({"formats":[{"name":"Excel (Tab-delimited)","fields":[{"field_key":"company_name","enabled":true}],)j"
            R"j("delimiter":"\t","include_headers":true,"line_item_mode":"inline"}],)j"
            R"j("active_format_name":"Excel (Tab-delimited)","theme":"system"})j");

  // An empty format list is written as "[]" on its key's line instead of being opened across
  // lines.
  UserSettings empty{{}, "", "system"};
  EXPECT_EQ(settings_to_pretty_text(empty),
            "{\n  \"formats\": [],\n  \"active_format_name\": \"\",\n  \"theme\": \"system\"\n}");

  // A format with no fields keeps "[]" on its own line too.
  UserSettings bare{{ClipboardFormat{"", {}, "", false, ""}}, "", ""};
  EXPECT_NE(settings_to_pretty_text(bare).find("      \"fields\": [],\n"), std::string::npos);
}

TEST(SettingsForms, Escaping) {
  UserSettings s{{ClipboardFormat{"say \"hi\" \x1b", {}, "\t", false, "caf\xc3\xa9/x\x7f"}}, "a\\b", "\n"};
  EXPECT_EQ(settings_to_json(s),
            "{\"formats\":[{\"name\":\"say \\\"hi\\\" \\u001b\",\"fields\":[],\"delimiter\":\"\\t\","
            "\"include_headers\":false,\"line_item_mode\":\"caf\xc3\xa9/x\x7f\"}],"
            "\"active_format_name\":\"a\\\\b\",\"theme\":\"\\n\"}");
}

// Field keys and a line item mode differ in case from the known values, and the second format has
// a non-ASCII name with no fields. The round trips check that nothing is normalised on the way
// through.
UserSettings odd_settings() {
  return UserSettings{
      {ClipboardFormat{"", {{"line_items", false}, {"Total", true}, {"tpin", true}}, ", ", true, "Inline"},
       ClipboardFormat{"q\"\\\x01\xe2\x82\xac", {}, "", false, ""}},
      "nothing",
      "dark"};
}

TEST(SettingsForms, WrittenFormsReadBack) {
  const UserSettings s = odd_settings();
  // All three pairings are checked: compact text through the parsed-value reader, and both pretty
  // and compact text through the file reader.
  EXPECT_EQ(*read_settings_arg(nlohmann::json::parse(settings_to_json(s))), s);
  EXPECT_EQ(*parse_settings_text(settings_to_pretty_text(s)), s);
  EXPECT_EQ(*parse_settings_text(settings_to_json(s)), s);
  // The array form at every level reads as the same record.
  const char* array_form =
      R"j([[["",[["line_items",false],{"enabled":true,"field_key":"Total"},["tpin",true]],", ",true,"Inline"],)j"
      R"j(["q\"\\\u0001€",[],"",false,""]],"nothing","dark"])j";
  EXPECT_EQ(*read_settings_arg(nlohmann::json::parse(array_form)), s);
  EXPECT_EQ(*parse_settings_text(array_form), s);
}

TEST(SettingsArgs, Accepted) {
  // A missing theme defaults to "system", and unknown keys, including "Theme" and "version", are
  // ignored.
  auto two = read_settings_arg(nlohmann::json::parse(R"j([[], "Default"])j"));
  EXPECT_EQ(*two, (UserSettings{{}, "Default", "system"}));
  auto extra = read_settings_arg(
      nlohmann::json::parse(R"j({"formats":[],"active_format_name":"","Theme":"dark","version":2,"x":null})j"));
  EXPECT_EQ(*extra, (UserSettings{{}, "", "system"}));
  // A field object with an extra key reads as just its two known members.
  auto format = read_clipboard_format_arg(
      nlohmann::json::parse(R"j(["n", [{"field_key":"vat","enabled":true,"other":[1]}], "|", false, "summary"])j"));
  EXPECT_EQ(*format, (ClipboardFormat{"n", {{"vat", true}}, "|", false, "summary"}));
}

// Errors from the parsed-value readers carry no line or column. A four-element settings array is
// reported as an invalid length, where the file reader reports trailing characters.
TEST(SettingsArgs, Faults) {
  struct Case {
    bool settings;  // otherwise the format reader
    const char* json;
    const char* error;
  };
  const Case cases[] = {
      {false, "null", "invalid type: null, expected struct ClipboardFormat"},
      {true, R"j("abc")j", R"j(invalid type: string "abc", expected struct UserSettings)j"},
      {true, "{}", "missing field `formats`"},
      {true, R"j({"formats":[]})j", "missing field `active_format_name`"},
      // Keys are met in ascending order, so the smaller key's fault is reported.
      {true, R"j({"formats":5,"active_format_name":7})j", "invalid type: integer `7`, expected a string"},
      {true, R"j({"formats":null,"active_format_name":""})j", "invalid type: null, expected a sequence"},
      {true, R"j({"formats":[],"active_format_name":"","theme":null})j", "invalid type: null, expected a string"},
      {true, "[[]]", "invalid length 1, expected struct UserSettings with 3 elements"},
      {true, R"j([[],"a","b",0])j", "invalid length 4, expected fewer elements in array"},
      {true, R"j({"formats":["x"],"active_format_name":""})j",
       R"j(invalid type: string "x", expected struct ClipboardFormat)j"},
      {false, R"j(["n"])j", "invalid length 1, expected struct ClipboardFormat with 5 elements"},
      {false, R"j({"name":1})j", "invalid type: integer `1`, expected a string"},
      {false, R"j({"name":"n","fields":[],"delimiter":"","include_headers":"true","line_item_mode":""})j",
       R"j(invalid type: string "true", expected a boolean)j"},
      {false, R"j(["n",[3],"",true,""])j", "invalid type: integer `3`, expected struct ClipboardField"},
      {false, R"j(["n",[["k",1]],"",true,""])j", "invalid type: integer `1`, expected a boolean"},
      {false, R"j(["n",[["k",true,1]],"",true,""])j", "invalid length 3, expected fewer elements in array"},
      {false, R"j(["n",[{"enabled":true}],"",true,""])j", "missing field `field_key`"},
      {false, R"j(["n",[],"",1.5,""])j", "invalid type: floating point `1.5`, expected a boolean"},
  };
  for (const auto& c : cases) {
    const auto value = nlohmann::json::parse(c.json);
    // The flag picks the reader, and the row's JSON is parsed with nlohmann::json first.
    const std::string error = c.settings ? read_settings_arg(value).error() : read_clipboard_format_arg(value).error();
    EXPECT_EQ(error, c.error) << c.json;
  }
}

TEST(Migration, CompletesEachFormat) {
  struct Case {
    std::vector<const char*> before;
    std::vector<const char*> after;
  };
  // The new keys are matched exactly. customer_tpin goes right after the first "tpin", and
  // customer_name right after the first "name". A key whose anchor is missing is appended,
  // customer_tpin before customer_name. For example, {a, name, b, name} gains customer_name at
  // index 2 and customer_tpin at the end. A key already present is not added again.
  const Case cases[] = {
      {{}, {"customer_tpin", "customer_name"}},
      {{"company_name", "tpin", "invoice_number", "total"},
       {"company_name", "tpin", "customer_tpin", "invoice_number", "total", "customer_name"}},
      {{"vat", "tpin"}, {"vat", "tpin", "customer_tpin", "customer_name"}},
      {{"tpin", "x", "tpin"}, {"tpin", "customer_tpin", "x", "tpin", "customer_name"}},
      {{"TPIN", " tpin", "Customer_tpin"}, {"TPIN", " tpin", "Customer_tpin", "customer_tpin", "customer_name"}},
      {{"a", "name", "b", "name"}, {"a", "name", "customer_name", "b", "name", "customer_tpin"}},
      {{"customer_name", "tpin"}, {"customer_name", "tpin", "customer_tpin"}},
      {{"customer_tpin", "company_name"}, {"customer_tpin", "company_name", "customer_name"}},
  };
  // Every case becomes a separate format in one record, so a single call must treat each format on
  // its own and keep the active name and theme.
  UserSettings before{{}, "active", "dark"};
  UserSettings after{{}, "active", "dark"};
  for (const auto& c : cases) {
    ClipboardFormat b{"f", {}, ";", false, "summary"};
    for (const char* k : c.before) b.fields.push_back({k, false});
    ClipboardFormat a = b;
    a.fields.clear();
    for (const char* k : c.after) {
      // Only keys absent before the migration expect enabled = true. Existing fields were built
      // disabled and must stay so.
      const bool added = std::find(c.before.begin(), c.before.end(), std::string_view(k)) == c.before.end();
      a.fields.push_back({k, added});
    }
    before.formats.push_back(b);
    after.formats.push_back(a);
  }
  EXPECT_EQ(migrate_settings(before), after);
  // The defaults already hold both keys, so migration leaves them unchanged. A record with no
  // formats also comes back as it was.
  EXPECT_EQ(migrate_settings(default_settings()), default_settings());
  EXPECT_EQ(migrate_settings(UserSettings{{}, "x", "light"}), (UserSettings{{}, "x", "light"}));
}

}  // namespace
}  // namespace vorlane
