// The reader of settings.json: accepted texts and the error table, positions included.
#include <gtest/gtest.h>

#include "app/records/settings.h"

namespace vorlane {
namespace {

TEST(SettingsFile, Accepted) {
  struct Case {
    std::string text;
    UserSettings expected;
  };
  // A missing theme reads as "system", so every case that omits it expects this record.
  const UserSettings empty_system{{}, "", "system"};
  // The two-element array shows that the theme may be left off in the array form too. The last
  // case supplies the theme and writes a ClipboardFormat and its field in array form.
  const Case cases[] = {
      {R"({"formats": [], "active_format_name": ""})", empty_system},
      {"\r\n\t {\"formats\":[],\"active_format_name\":\"\"}\n", empty_system},
      {"{\"formats\":[],\"active_format_name\":\"\"} \r\n\t", empty_system},
      {R"({"version":2,"Theme":"dark","formats":[],"active_format_name":""})", empty_system},
      {R"({"x":1,"x":{"deep":[null,true,-1.5e3,"\u00e9"]},"formats":[],"active_format_name":""})", empty_system},
      {R"({"form\u0061ts":[],"active_format_name":"A\/B\ud83d\ude00"})", {{}, "A/B\xf0\x9f\x98\x80", "system"}},
      {R"([[],"Default"])", {{}, "Default", "system"}},
      {R"([[["n",[["k",true]],";",false,"m"]],"n","light"])",
       {{ClipboardFormat{"n", {{"k", true}}, ";", false, "m"}}, "n", "light"}},
  };
  // The reader's error text is printed along with the input when a case is refused.
  for (const auto& c : cases) {
    auto read = parse_settings_text(c.text);
    ASSERT_TRUE(read.ok()) << c.text << ": " << read.error();
    EXPECT_EQ(*read, c.expected) << c.text;
  }
  // Read and written back, a file without theme gives the five-line form.
  EXPECT_EQ(settings_to_pretty_text(*parse_settings_text(R"({"formats":[],"active_format_name":""})")),
            "{\n  \"formats\": [],\n  \"active_format_name\": \"\",\n  \"theme\": \"system\"\n}");
}

TEST(SettingsFile, Faults) {
  struct Case {
    std::string text;
    const char* error;
  };
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {" \n ", "EOF while parsing a value at line 2 column 1"},
      {"\xEF\xBB\xBF{\"formats\":[],\"active_format_name\":\"\"}", "expected value at line 1 column 1"},
      {"7", "invalid type: integer `7`, expected struct UserSettings at line 1 column 1"},
      {R"("abc")", R"(invalid type: string "abc", expected struct UserSettings at line 1 column 5)"},
      {R"({"formats":[],"formats":[]})", "duplicate field `formats` at line 1 column 24"},
      {R"({"formats":[],"form\u0061ts":[]})", "duplicate field `formats` at line 1 column 29"},
      {"{\n  \"formats\": [],\n  \"active_format_name\": \"\",\n  \"theme\": null\n}",
       "invalid type: null, expected a string at line 4 column 15"},
      // In the file, keys are met in text order.
      {R"({"formats":5,"active_format_name":7})", "invalid type: integer `5`, expected a sequence at line 1 column 12"},
      {R"({"active_format_name":""})", "missing field `formats` at line 1 column 25"},
      {R"({})", "missing field `formats` at line 1 column 2"},
      {R"({"formats":[],"active_format_name":""} x)", "trailing characters at line 1 column 40"},
      {R"({"formats":[],"active_format_name":""}{})", "trailing characters at line 1 column 39"},
      {"[[]]", "invalid length 1, expected struct UserSettings with 3 elements at line 1 column 4"},
      {R"([[],"a","b",0])", "trailing characters at line 1 column 13"},
      {R"({"formats":[["n"]],"active_format_name":""})",
       "invalid length 1, expected struct ClipboardFormat with 5 elements at line 1 column 17"},
      {R"({"formats":[["n",[["k",1]],"",true,""]],"active_format_name":""})",
       "invalid type: integer `1`, expected a boolean at line 1 column 24"},
      {R"({"formats":[["n",[],"","true",""]],"active_format_name":""})",
       R"(invalid type: string "true", expected a boolean at line 1 column 29)"},
      // Malformed JSON, also inside values that would be skipped.
      {R"({"formats":[] "x":1})", "expected `,` or `}` at line 1 column 15"},
      {R"({"formats":[)", "EOF while parsing a list at line 1 column 12"},
      {R"({"formats":[])", "EOF while parsing an object at line 1 column 13"},
      {R"({"x":{"y":[tru]}})", "expected ident at line 1 column 15"},
      {R"({"x":[1,],"formats":[]})", "trailing comma at line 1 column 9"},
      {R"({"x":01})", "expected `,` or `}` at line 1 column 7"},
      {R"({"x":1.})", "invalid number at line 1 column 8"},
      {R"({"x":"\q"})", "invalid escape at line 1 column 8"},
      {R"({"x":"\ud800"})", "lone leading surrogate in hex escape at line 1 column 12"},
      {"{\"x\":\"a\tb\"}", "control character (\\u0000-\\u001F) found while parsing a string at line 1 column 8"},
      {R"({1:2})", "key must be a string at line 1 column 2"},
      {R"({"x" 2})", "expected `:` at line 1 column 6"},
      {"{\"x\":" + std::string(200, '['), "recursion limit exceeded at line 1 column 133"},
  };
  // Each faulty text must be refused with exactly the listed message, position included.
  for (const auto& c : cases) {
    auto read = parse_settings_text(c.text);
    ASSERT_FALSE(read.ok()) << c.text;
    EXPECT_EQ(read.error(), c.error) << c.text;
  }
}

}  // namespace
}  // namespace vorlane
