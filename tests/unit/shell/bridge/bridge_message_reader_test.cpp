// The bridge's reader of message text on messages of many arrays: the JSON parser's values,
// and room for the bytes that grows with the message, not with the arrays times the message.
#include "shell/bridge_message_reader.h"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_value.h"

namespace {

using nlohmann::json;

// ",[v,v+1,...]" arrays of one to four elements, with blanks here and there.
std::string small_arrays(int count, const std::string& key_prefix) {
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += ',';
    if (!key_prefix.empty()) text += '"' + key_prefix + std::to_string(i) + "\":";
    text += '[';
    for (int e = 0; e <= i % 4; ++e) {
      if (e > 0) text += i % 3 == 0 ? " , " : ",";
      text += std::to_string((i * 37 + e * 101) % 256);
    }
    text += ']';
  }
  return text;
}

// Bytes held for the binary members of args: capacity, which is what the reader asked for.
std::size_t reserved_bytes(const json& args) {
  std::size_t total = 0;
  for (const auto& [key, value] : args.items()) {
    if (value.is_binary()) total += value.get_binary().capacity();
  }
  return total;
}

TEST(BridgeMessageReader, ManySmallArraysInArgsBecomeBytesOfTheirOwnSize) {
  constexpr int kArrays = 5000;
  const std::string text = R"({"cmd":"c","args":{)" + small_arrays(kArrays, "k") + "}}";
  auto tree = shell::read_message_tree(text);
  ASSERT_TRUE(tree) << tree.error();
  const json& read = tree->at("args");  // a copy would hold only what is used
  ASSERT_EQ(read.size(), std::size_t{kArrays});
  for (const auto& [key, value] : read.items()) ASSERT_TRUE(value.is_binary()) << key;
  // Each array's room is bounded by its own text, so all of them by the message.
  EXPECT_LE(reserved_bytes(read), text.size() / 2);
  json args = read;
  core::unpack_byte_arrays(args);
  EXPECT_EQ(args, json::parse(text)["args"]);
}

// Arrays two containers deep outside args are cut out and put back as numbers.
TEST(BridgeMessageReader, ArraysOutsideArgsReadAsTheParserReadsThem) {
  const std::string texts[] = {
      R"({"cmd":"c","args":{},"other":[)" + small_arrays(5000, "") + "]}",
      "[[" + small_arrays(3000, "") + "]]",
      // Strings holding ']' ahead of a byte array, and an array that is not one between.
      R"({"cmd":"c","args":{"a":[1,"]"],"b":[2,3],"c":["x]"],"d":[4]}})",
      R"({"cmd":"c","args":{"s":"]]]","a":[[1]],"b":[255, 0 ]}})",
  };
  for (const std::string& text : texts) {
    auto tree = shell::read_message_tree(text);
    ASSERT_TRUE(tree) << text.substr(0, 80) << ": " << tree.error();
    json value = *tree;
    if (value.is_object() && value.contains("args")) core::unpack_byte_arrays(value["args"]);
    EXPECT_EQ(value, json::parse(text)) << text.substr(0, 80);
  }
}

}  // namespace
