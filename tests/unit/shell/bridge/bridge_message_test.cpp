// The bridge's text forms: what a page may post (byte arrays in its arguments included),
// the envelopes it gets back, and which addresses count as our own pages.
#include "shell/bridge_message.h"

#include <gtest/gtest.h>

#include <future>

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/runtime/runtime.h"

namespace {

using shell::parse_bridge_message;

TEST(BridgeMessage, ArgumentsArriveParsedWithSortedKeys) {
  // The args object comes back as a parsed tree whose dump lists keys in sorted order.
  auto m = parse_bridge_message(R"({"cmd":"capture_region","args":{"y":2,"x":1,"width":"3"}})");
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->cmd, "capture_region");
  ASSERT_NE(m->payload.json(), nullptr);
  EXPECT_EQ(m->payload.json()->dump(), R"({"width":"3","x":1,"y":2})");
}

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
    // A missing args becomes an empty object; null, arrays and strings are kept for the dispatcher
    // to reject.
    EXPECT_EQ(m->payload.json()->dump(), c.args) << c.text;
  }
}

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
  // A base64 "bytes" field makes the payload raw bytes instead of a JSON tree.
  const auto& bytes = std::get<core::Bytes>(m->payload.data);
  ASSERT_EQ(bytes.size(), 256u);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(bytes[i], i);

  auto empty = parse_bridge_message(R"({"cmd":"decode_qr","bytes":""})");
  ASSERT_TRUE(empty);
  // An empty base64 string gives an empty byte payload.
  EXPECT_TRUE(std::get<core::Bytes>(empty->payload.data).empty());
}

// Which members of args arrive as bytes; unpacked again, every tree is the JSON parser's.
TEST(BridgeMessage, ArraysOfSmallIntegersInArgsArriveAsBytes) {
  struct Case {
    const char* text;
    std::vector<std::string> packed;  // members of args that arrive as binary values
  };
  const Case cases[] = {
      {R"({"cmd":"decode_qr","args":{"imageData":[137,80,78,71,0,255]}})", {"imageData"}},
      {R"({"args":{"imageData":[ 1 , 2 ,3 ]},"cmd":"decode_qr"})", {"imageData"}},
      {"{\"cmd\":\"c\",\"args\":{\"a\":[0,\n\t10]}}", {"a"}},
      {R"({"cmd":"c","args":{"a":[1,2],"b":[1,"x"],"c":[],"d":{"e":[1,2]},"f":[[1]],"g":[1.0],"h":[256]}})", {"a"}},
      {R"({"cmd":"c","args":{"s":"[1,2]","t":"\"[1]","a":[3]}})", {"a"}},
      {R"({"cmd":"c","args":{"a":[1,-0]}})", {}},
      {R"({"cmd":"c","args":{"a":[1,2],"a":[3,"x"]}})", {}},  // the last of a repeated key holds
      {R"({"cmd":"c","args":[[1,2],[3]]})", {}},
      {R"({"cmd":"c","other":{"a":[1,2]},"args":{"b":[4]}})", {"b"}},
      {R"({"cmd":"c","args":{"a":[1,2],"n":null}})", {"a"}},
  };
  for (const Case& c : cases) {
    auto m = parse_bridge_message(c.text);
    ASSERT_TRUE(m) << c.text << ": " << m.error();
    nlohmann::json args = *m->payload.json();
    std::vector<std::string> packed;
    if (args.is_object()) {
      for (const auto& [key, value] : args.items()) {
        if (value.is_binary()) packed.push_back(key);
      }
    }
    EXPECT_EQ(packed, c.packed) << c.text;
    // Unpacking turns each binary member back into an integer array, so the tree must match the
    // parser's own reading of the text.
    core::unpack_byte_arrays(args);
    EXPECT_EQ(args, nlohmann::json::parse(c.text)["args"]) << c.text;
  }
}

TEST(BridgeMessage, BrokenJsonIsReportedAsTheParserSeesTheMessage) {
  const char* cases[] = {
      R"({"cmd":"c","args":{"a":[1,2]})",         // not closed
      R"({"cmd":"c","args":{"a":[1,2]},})",       // trailing comma
      R"({"cmd":"c","args":{"a":[1,2] "b":1}})",  // missing comma
      R"({"cmd":"c","args":{"a":[01]}})",        R"({"cmd":"c","args":{"a":[1,]}})",
  };
  for (const char* text : cases) {
    auto m = parse_bridge_message(text);
    ASSERT_FALSE(m) << text;
    std::string expected;
    try {
      // The expected error is the prefix plus the parser's own exception text for the same input.
      [[maybe_unused]] const auto parsed = nlohmann::json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      expected = std::string("the message is not JSON: ") + e.what();
    }
    EXPECT_EQ(m.error(), expected) << text;
  }
}

// A page's message nested past the bound fails as a message that does not parse, with or
// without byte arrays beside the deep member.
TEST(BridgeMessage, MessagesNestedTooDeepAreRefused) {
  // 100,000 levels of arrays, far past the 512-level bound.
  const std::string deep = std::string(100'000, '[') + std::string(100'000, ']');
  const std::string cases[] = {
      R"({"cmd":"c","args":{"a":)" + deep + "}}",
      R"({"cmd":"c","args":{"png":[1,2,3],"a":)" + deep + "}}",
      std::string(64u << 20, '['),
  };
  for (const auto& text : cases) {
    auto m = parse_bridge_message(text);
    ASSERT_FALSE(m) << text.substr(0, 40);
    EXPECT_EQ(m.error(), "the message is not JSON: JSON nested deeper than 512 levels");
  }
}

// decode_qr's argument texts for a malformed imageData, the message read by the bridge.
TEST(BridgeMessage, MalformedImageDataKeepsItsArgumentTexts) {
  core::Runtime runtime(1, 1);
  vorlane::ManagedServerState state;
  struct Capture final : core::Responder {
    std::promise<std::string> p;
    void resolve(std::string v) override { p.set_value("ok " + v); }
    void reject(std::string e) override { p.set_value(e); }
  };
  const std::string prefix = "invalid args `imageData` for command `decode_qr`: ";
  // The argument error names the first offending element. 1e2 is reported as the floating point
  // value 100.0, and a string or object in place of the array as "expected a sequence".
  const std::pair<const char*, std::string> cases[] = {
      {R"([137,"80"])", "invalid type: string \"80\", expected u8"},
      {"[137,80.5]", "invalid type: floating point `80.5`, expected u8"},
      {"[137,1e2]", "invalid type: floating point `100.0`, expected u8"},
      {"[137,null]", "invalid type: null, expected u8"},
      {"[137,true]", "invalid type: boolean `true`, expected u8"},
      {"[137,[80]]", "invalid type: sequence, expected u8"},
      {"[137,{}]", "invalid type: map, expected u8"},
      {"[137,256]", "invalid value: integer `256`, expected u8"},
      {"[137,-1]", "invalid value: integer `-1`, expected u8"},
      {"[137,4294967296]", "invalid value: integer `4294967296`, expected u8"},
      {R"("iVBORw0KGgo=")", "invalid type: string \"iVBORw0KGgo=\", expected a sequence"},
      {"{}", "invalid type: map, expected a sequence"},
      {"null", "invalid type: null, expected a sequence"},
      {"7", "invalid type: integer `7`, expected a sequence"},
  };
  for (const auto& [image_data, cause] : cases) {
    const std::string text = std::string(R"({"cmd":"decode_qr","args":{"imageData":)") + image_data + "}}";
    auto m = parse_bridge_message(text);
    ASSERT_TRUE(m) << text << ": " << m.error();
    auto responder = std::make_shared<Capture>();
    auto answer = responder->p.get_future();
    ASSERT_TRUE(vorlane::dispatch_command(core::Call{m->cmd, std::move(m->payload), "main", responder},
                                          vorlane::CommandContext{nullptr, &state, &runtime}));
    // The rejection text arrives as a JSON string, so the expected message is encoded the same
    // way.
    EXPECT_EQ(answer.get(), core::json_string(prefix + cause)) << text;
  }
}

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
  // error_envelope takes the error as JSON string text and places it unchanged under "error".
  EXPECT_EQ(shell::error_envelope(R"("Command x not found")"), R"({"ok":false,"error":"Command x not found"})");
}

TEST(AppOrigin, OnlyAppLocalhostIsOurs) {
  struct Case {
    const char* uri;
    bool ours;
  };
  const Case cases[] = {
      {"app://localhost", true},        {"app://localhost/", true},       {"app://localhost/selector", true},
      {"app://localhost/?q=1", true},   {"app://localhost#x", true},      {"app://localhost.example/", false},
      {"app://localhost:8080/", false}, {"app://user@localhost/", false}, {"app://evil/", false},
      {"http://localhost/", false},     {"https://localhost/", false},    {"about:blank", false},
      {"about:srcdoc", false},          {"data:text/html,x", false},      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(shell::is_app_origin(c.uri), c.ours) << c.uri;
}

TEST(AppUrl, WindowUrlsOpenOurPages) {
  // "index.html" and the empty name both map to the root, and a leading slash is not doubled.
  EXPECT_EQ(shell::app_url("index.html"), "app://localhost/");
  EXPECT_EQ(shell::app_url(""), "app://localhost/");
  EXPECT_EQ(shell::app_url("/selector"), "app://localhost/selector");
  EXPECT_EQ(shell::app_url("settings"), "app://localhost/settings");
}

}  // namespace
