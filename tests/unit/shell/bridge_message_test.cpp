// The bridge's text forms: what a page may post, the envelopes it gets back, and which
// addresses count as our own pages.
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

namespace {

using shell::parse_bridge_message;

// The command name is kept as sent, and the args are written back out with their keys in sorted
// order, so "width" comes first although the page sent "y" first. The string "3" stays a string
// and is not turned into a number.
TEST(BridgeMessage, ArgumentsArriveParsedWithSortedKeys) {
  auto m = parse_bridge_message(R"({"cmd":"capture_region","args":{"y":2,"x":1,"width":"3"}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->cmd, "capture_region");
  ASSERT_NE(m->payload.json(), nullptr);
  EXPECT_EQ(m->payload.json()->dump(), R"({"width":"3","x":1,"y":2})");
}

// The parser does not check what type args has: each case shows that the value reaches the payload
// with its shape unchanged. A message with no args key at all gets an empty object, not null, so a
// command called without a payload still sees an object.
TEST(BridgeMessage, ArgumentsKeepTheirShapeForTheDispatcherToJudge) {
  struct Case {
    const char* text;
    const char* args;
  };
  const Case cases[] = {
      {R"({"cmd":"c"})", "{}"},  // invoke(cmd) without payload
      {R"({"cmd":"c","args":null})", "null"},
      {R"({"cmd":"c","args":[1,2]})", "[1,2]"},
      {R"({"cmd":"c","args":"text"})", R"("text")"},
  };
  for (const Case& c : cases) {
    auto m = parse_bridge_message(c.text);
    ASSERT_TRUE(m) << c.text;
    ASSERT_NE(m->payload.json(), nullptr) << c.text;
    EXPECT_EQ(m->payload.json()->dump(), c.args) << c.text;
  }
}

// A "bytes" field is base64-decoded into a byte payload in place of JSON args. The empty string
// must give an empty buffer rather than an error.
TEST(BridgeMessage, BytePayloadDecodesEveryByteValue) {
  // base64 of the bytes 0..255.
  const std::string all =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
      "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
      "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
      "8/T19vf4+fr7/P3+/w==";
  auto m = parse_bridge_message(R"({"cmd":"decode_qr","bytes":")" + all + R"("})");
  ASSERT_TRUE(m) << m.error();
  ASSERT_TRUE(m->payload.is_bytes());
  const auto& bytes = std::get<vorlane::Bytes>(m->payload.data);
  ASSERT_EQ(bytes.size(), 256u);
  // Since byte i must equal i, one pass checks both the position and the value of every byte.
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], i);

  auto empty = parse_bridge_message(R"({"cmd":"decode_qr","bytes":""})");
  ASSERT_TRUE(empty);
  EXPECT_TRUE(std::get<vorlane::Bytes>(empty->payload.data).empty());
}

// Each text must be refused: empty or non-JSON input, a top-level array, a missing or non-string
// cmd, a bytes field that is not a string, a bytes string with a character outside base64, and a
// three-character bytes string that is not padded to a multiple of four.
TEST(BridgeMessage, MalformedMessagesAreErrors) {
  const char* cases[] = {
      "",
      "not json",
      R"(["cmd"])",
      R"({"args":{}})",
      R"({"cmd":7})",
      R"({"cmd":"c","bytes":[1,2]})",
      R"({"cmd":"c","bytes":"AQID!"})",
      R"({"cmd":"c","bytes":"AQI"})",  // unpadded
  };
  for (const char* text : cases) EXPECT_FALSE(parse_bridge_message(text)) << text;
}

TEST(BridgeEnvelope, WrapsTheCommandsJsonUnchanged) {
  EXPECT_EQ(shell::ok_envelope(R"({"a":"\u2028"})"), R"({"ok":true,"value":{"a":"\u2028"}})");
  EXPECT_EQ(shell::ok_envelope("null"), R"({"ok":true,"value":null})");
  EXPECT_EQ(shell::error_envelope(R"("Command x not found")"), R"({"ok":false,"error":"Command x not found"})");
}

// Only the app scheme with the host exactly localhost counts. A path, query or fragment may follow
// the host, but a port, user info, a longer host name, any other scheme, about and data pages, and
// the empty string are all refused.
TEST(AppOrigin, OnlyAppLocalhostIsOurs) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"app://localhost", true},
      {"app://localhost/", true},
      {"app://localhost/selector", true},
      {"app://localhost/?q=1", true},
      {"app://localhost#x", true},
      {"app://localhost.example/", false},
      {"app://localhost:8080/", false},
      {"app://user@localhost/", false},
      {"app://evil/", false},
      {"http://localhost/", false},
      {"https://localhost/", false},
      {"about:blank", false},
      {"about:srcdoc", false},
      {"data:text/html,x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::is_app_origin(c.uri), c.ours) << c.uri;
}

// "index.html" and the empty string both map to the root. Other names get exactly one leading
// slash, whether or not they already start with one.
TEST(AppUrl, WindowUrlsOpenOurPages) {
  EXPECT_EQ(shell::app_url("index.html"), "app://localhost/");
  EXPECT_EQ(shell::app_url(""), "app://localhost/");
  EXPECT_EQ(shell::app_url("/selector"), "app://localhost/selector");
  EXPECT_EQ(shell::app_url("settings"), "app://localhost/settings");
}

}  // namespace
