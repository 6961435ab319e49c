// The bounded JSON parse: deep texts fail with one text, as soon as the bound is passed,
// without building the deep tree; everything within the bound parses as nlohmann does.
#include <gtest/gtest.h>

#include <string>

#include "core/json/json_parse.h"

namespace {

using core::kMaxJsonDepth;
using core::parse_json;
using core::parse_ordered_json;

// Builds depth opening brackets, then as many closing ones; for example, depth 2 gives "[[]]".
std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// The innermost value is 1; for example, depth 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string text;
  for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
  text += "1";
  return text + std::string(depth, '}');
}

TEST(JsonParse, NestingUpToTheBoundParses) {
  for (const auto& text : {nested_arrays(core::kMaxJsonDepth), nested_objects(core::kMaxJsonDepth)}) {
    auto parsed = core::parse_json(text);
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    // The texts hold no whitespace, so dump() must reproduce each one exactly.
    EXPECT_EQ(parsed->dump(), text);
    EXPECT_EQ(core::parse_ordered_json(text)->dump(), text);
  }
}

TEST(JsonParse, DeeperTextsFailWithOneText) {
  const std::string too_deep = core::too_deep_text(core::kMaxJsonDepth);
  EXPECT_EQ(too_deep, "JSON nested deeper than 512 levels");
  // The cases are one level past the bound, a deep value inside an otherwise plain object, and ten
  // million levels. The last is 64 MiB of '[' that are never closed. Each must fail with the depth
  // text rather than a syntax error, so the depth check has to fire before the end of the input.
  const std::string cases[] = {
      nested_arrays(kMaxJsonDepth + 1),
      nested_objects(kMaxJsonDepth + 1),
      R"({"version":"0.3.0","notes":)" + nested_arrays(100'000) + "}",
      nested_arrays(10'000'000),
      std::string(64u << 20, '['),
  };
  for (const auto& text : cases) {
    auto parsed = core::parse_json(text);
    ASSERT_FALSE(parsed.ok()) << text.size();
    EXPECT_EQ(parsed.error(), too_deep);
    EXPECT_EQ(core::parse_ordered_json(text).error(), too_deep);
  }
}

TEST(JsonParse, OtherFaultsKeepTheParsersText) {
  auto parsed = core::parse_json("{\"a\":");
  ASSERT_FALSE(parsed.ok());
  // An error that is not about depth keeps nlohmann's own message and id.
  EXPECT_TRUE(parsed.error().starts_with("[json.exception.parse_error.101]")) << parsed.error();
  EXPECT_EQ(core::parse_json("[1,{\"b\":null}]")->dump(), "[1,{\"b\":null}]");
}

TEST(JsonParse, TheOrderedTreeKeepsTheTextsKeyOrder) {
  EXPECT_EQ(core::parse_ordered_json(R"({"z":1,"a":{"y":2,"b":3}})")->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
  // The plain tree sorts object keys, while the ordered tree keeps them in the order of the text.
  EXPECT_EQ(core::parse_json(R"({"z":1,"a":2})")->dump(), R"({"a":2,"z":1})");
}

}  // namespace
