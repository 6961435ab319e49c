/*
 * Checks the texts of each AppError kind and their JSON string form, then checks core::JsonWriter
 * against nlohmann's parser and writer. The escaping and layout tests write the same value through
 * both writers and expect identical text. write_value replays an nlohmann::ordered_json tree
 * through JsonWriter calls, so any value the library can parse becomes a JsonWriter test case.
 */
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/calls/app_error.h"
#include "core/json/json_writer.h"

namespace vorlane {
namespace {

TEST(AppError, Texts) {
  EXPECT_EQ(AppError::NoQrFound().text(), "No QR code found in the selected region");
  // The length pins the text to exactly 39 characters, so nothing trails the visible message.
  EXPECT_EQ(AppError::NoQrFound().text().size(), 39u);
  EXPECT_EQ(AppError::NoQrFound().to_json(), "\"No QR code found in the selected region\"");
  // Each maker puts a fixed prefix before the detail exactly as given: an empty detail still
  // leaves ": ", and surrounding spaces are kept.
  const std::pair<AppError, const char*> cases[] = {
      {AppError::InvalidQrUrl("x"), "QR code does not contain a valid ZRA invoice URL: x"},
      {AppError::Network(""), "Network error: "},
      {AppError::Parse("p"), "Failed to parse invoice HTML: p"},
      {AppError::ScreenCapture(" s "), "Screen capture failed:  s "},
      {AppError::Settings("s"), "Settings error: s"},
      {AppError::Clipboard("c"), "Clipboard error: c"},
      {AppError::WebSocket("w"), "WebSocket error: w"},
      {AppError::NetworkInfo("n"), "Network info error: n"},
  };
  for (const auto& [e, text] : cases) EXPECT_EQ(e.text(), text);
}

TEST(AppError, DetailSurvivesJson) {
  // The detail mixes a quote, a backslash, a line break, a tab, control bytes 0x01 and 0x1f, a
  // two-byte UTF-8 letter and a slash; parsing the JSON back must give every byte unchanged.
  const std::string detail = "a \"quote\", a \\ backslash,\na line break, \t\x01\x1f and \xc3\xa9 /";
  const auto json = AppError::Network(detail).to_json();
  EXPECT_EQ(nlohmann::json::parse(json).get<std::string>(), "Network error: " + detail);
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  EXPECT_EQ(core::json_string("\"\\\t\n\x01/\xc3\xa9\x7f\b\f\r"), "\"\\\"\\\\\\t\\n\\u0001/\xc3\xa9\x7f\\b\\f\\r\"");
  core::JsonWriter w;
  // key() returns the writer, so the member's value chains straight after it; raw() inserts its
  // text unchecked.
  w.begin_object().key("a").begin_array().number(-1).unsigned_number(2).boolean(false).null().end_array();
  w.key("b").begin_object().end_object().key("c").raw("[]").end_object();
  EXPECT_EQ(w.text(), R"({"a":[-1,2,false,null],"b":{},"c":[]})");
}

// ordered_json keeps members in parsed order, so this output and dump() list keys the same way.
void write_value(const nlohmann::ordered_json& value, core::JsonWriter& w) {
  if (value.is_object()) {
    w.begin_object();
    for (const auto& [key, member] : value.items()) write_value(member, w.key(key));
    w.end_object();
  } else if (value.is_array()) {
    w.begin_array();
    for (const auto& element : value) write_value(element, w);
    w.end_array();
  } else if (value.is_string()) {
    w.string(value.get<std::string>());
  } else if (value.is_number_unsigned()) {
    w.unsigned_number(value.get<std::uint64_t>());
  } else if (value.is_number_integer()) {
    w.number(value.get<std::int64_t>());
  } else {
    w.raw(value.dump());
  }
}

// Both layouts are those of nlohmann's writer: compact, and indented by two.
TEST(JsonWriter, LayoutsAreThoseOfAJsonLibrary) {
  const char* const cases[] = {
      "{}",
      "[]",
      R"("top")",
      R"({"a":[],"b":{},"c":[1,[2,[]],{"d":null}],"e":"x\ty\u001b"})",
      R"([[[]],[{}],true,-1,18446744073709551615,{"k":{"l":[false]}}])",
  };
  for (const char* text : cases) {
    const auto value = nlohmann::ordered_json::parse(text);
    core::JsonWriter compact;
    write_value(value, compact);
    EXPECT_EQ(compact.text(), value.dump()) << text;
    core::JsonWriter pretty(core::JsonLayout::Pretty);
    write_value(value, pretty);
    EXPECT_EQ(pretty.text(), value.dump(2)) << text;
  }
}

}  // namespace
}  // namespace vorlane
