// The dispatcher's argument rules and texts, through the real command table.
#include <gtest/gtest.h>

#include <future>

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "core/call/args.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/runtime/runtime.h"

namespace vorlane {
namespace {

// found stays false when the dispatcher knows no such name, because call() then returns this
// default.
struct Answer {
  bool found = false;
  bool ok = false;
  std::string json;
};

class PromiseResponder final : public core::Responder {
 public:
  std::promise<Answer> promise;
  // Both outcomes mark the answer found; only ok tells resolve from reject.
  void resolve(std::string v) override { promise.set_value({true, true, std::move(v)}); }
  void reject(std::string e) override { promise.set_value({true, false, std::move(e)}); }
};

core::Runtime& test_runtime() {
  // Static, so every call in this program shares one runtime.
  static core::Runtime runtime(2, 2);
  return runtime;
}

// Blocks until the command answers; the table defaults to the application's own, and the
// ManagedServerState below is shared by every call.
Answer call(const std::string& name, core::Payload payload, const CommandTable& table = command_table()) {
  static ManagedServerState state;
  auto responder = std::make_shared<PromiseResponder>();
  auto future = responder->promise.get_future();
  CommandContext ctx{nullptr, &state, &test_runtime()};
  // A name the table lacks returns the default Answer without waiting on the future.
  if (!dispatch_command(core::Call{name, std::move(payload), "main", responder}, ctx, table)) return {};
  return future.get();
}

core::Payload json_payload(const char* text) { return core::Payload(nlohmann::json::parse(text)); }

TEST(Dispatcher, PermissionCommandsAnswerWhateverThePayload) {
  // An empty object, an unrelated key, null and a byte payload all get the same fixed answers.
  for (core::Payload p :
       {json_payload("{}"), json_payload(R"({"x":1})"), json_payload("null"), core::Payload(core::Bytes{1, 2})}) {
    EXPECT_EQ(call("check_permissions", p).json, R"({"screen_capture":"granted","platform":"linux"})");
    EXPECT_EQ(call("request_permission", p).json, "true");
    EXPECT_EQ(call("open_permission_settings", p).json, "null");
  }
}

// A task body that ends with an exception, on a worker or on the blocking pool, answers
// with its command's error.
TEST(Dispatcher, ATaskThatThrowsStillAnswers) {
  // A private table, so these failing commands never join the application's table.
  CommandTable table;
  table.add_task("throws",
                 [](core::Payload, CommandContext) -> boost::asio::awaitable<core::CommandReply> {
                   throw std::runtime_error("injected fault");
                   // Unreachable, but the co_return makes the lambda a coroutine rather than a
                   // function that throws before returning an awaitable.
                   co_return core::CommandReply::null();
                 },
                 {AppError::Parse, {}});
  table.add_task("runs_out_on_the_pool",
                 [](core::Payload, CommandContext ctx) -> boost::asio::awaitable<core::CommandReply> {
                   // The bad_alloc is thrown on the blocking pool and must still reach the
                   // coroutine's error handling, where it reads "out of memory".
                   auto allocate = []() -> int { throw std::bad_alloc(); };
                   co_await ctx.runtime->blocking(allocate);
                   co_return core::CommandReply::null();
                 },
                 {AppError::Parse, {}});
  table.add_task("runs_out",
                 [](core::Payload, CommandContext) -> boost::asio::awaitable<core::CommandReply> {
                   throw std::bad_alloc();
                   co_return core::CommandReply::null();
                 },
                 {AppError::Settings, "Failed to load settings"});
  const struct {
    const char* name;
    const char* reply;
  } cases[] = {
      {"throws", "Failed to parse invoice HTML: injected fault"},
      {"runs_out_on_the_pool", "Failed to parse invoice HTML: out of memory"},
      {"runs_out", "Settings error: Failed to load settings: out of memory"},
  };
  for (const auto& c : cases) {
    const Answer a = call(c.name, json_payload("{}"), table);
    // The command was found and rejected, rather than resolved or never answered.
    EXPECT_TRUE(a.found && !a.ok) << c.name;
    EXPECT_EQ(a.json, core::json_string(c.reply));
  }
}

TEST(CommandTableDeathTest, ANameRegisteredTwiceEndsTheStart) {
  // The threadsafe style re-runs the test program in the child, needed because the static runtime
  // may already have worker threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const InlineCommand answer = [](const core::Payload&, const CommandContext&) { return core::CommandReply::null(); };
  const TaskCommand task = [](core::Payload, CommandContext) -> boost::asio::awaitable<core::CommandReply> {
    co_return core::CommandReply::null();
  };
  const EscapeReply escape{AppError::Settings, "Failed to run"};
  EXPECT_DEATH(
      {
        CommandTable t;
        t.add_inline("twice", answer);
        t.add_inline("twice", answer);
      },
      "command twice is registered twice");
  // The duplicate check covers both kinds: an inline name taken again by a task also ends the
  // start.
  EXPECT_DEATH(
      {
        CommandTable t;
        t.add_inline("twice", answer);
        t.add_task("twice", task, escape);
      },
      "command twice is registered twice");
  // The application's own table registers each name once.
  EXPECT_NE(command_table().find("load_settings"), nullptr);
}

TEST(Dispatcher, NamesMatchExactly) {
  // Matching is exact: a different case, a leading or trailing space, a prefix or an empty name
  // all miss.
  for (const char* name : {"Check_permissions", "check_permissions ", " check_permissions", "check", "", "decode_QR"}) {
    EXPECT_FALSE(call(name, json_payload("{}")).found) << name;
  }
}

// Argument reading with the texts the pages receive.
struct ArgCase {
  const char* payload;  // nullptr: a byte payload
  const char* expected;
};

TEST(ArgumentReading, Texts) {
  // An object without x, an array and null all count as a missing key; only a byte payload gets
  // its own text. 1.0 is refused as floating point though it is whole, and 2147483648, one past
  // INT32_MAX, is an invalid value rather than an invalid type.
  const ArgCase cases[] = {
      {"{}", "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
      {"[1,2]", "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
      {"null", "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
      {nullptr,
       "invalid args `x` for command `capture_region`: command capture_region expected a value for key x but the IPC "
       "call used a bytes payload"},
      {R"({"x":null})", "invalid args `x` for command `capture_region`: invalid type: null, expected i32"},
      {R"({"x":1.5})",
       "invalid args `x` for command `capture_region`: invalid type: floating point `1.5`, expected i32"},
      {R"({"x":1.0})",
       "invalid args `x` for command `capture_region`: invalid type: floating point `1.0`, expected i32"},
      {R"({"x":"3"})", "invalid args `x` for command `capture_region`: invalid type: string \"3\", expected i32"},
      {R"({"x":2147483648})",
       "invalid args `x` for command `capture_region`: invalid value: integer `2147483648`, expected i32"},
      {R"({"x":true})", "invalid args `x` for command `capture_region`: invalid type: boolean `true`, expected i32"},
      {R"({"x":{}})", "invalid args `x` for command `capture_region`: invalid type: map, expected i32"},
  };
  for (const auto& c : cases) {
    core::Payload p = c.payload ? json_payload(c.payload) : core::Payload(core::Bytes{});
    // read_arg puts "invalid args `x` for command `capture_region`: " before the reader's own
    // message.
    auto r = core::read_arg(p, "capture_region", "x", core::read_i32);
    ASSERT_FALSE(r.ok()) << (c.payload ? c.payload : "bytes");
    EXPECT_EQ(r.error(), c.expected);
  }
}

TEST(ArgumentReading, RangesAndValues) {
  // Both ends of each range read back; one past the end (-1 or 4294967296 for u32) is an invalid
  // value.
  EXPECT_EQ(*core::read_i32(nlohmann::json::parse("-2147483648")), INT32_MIN);
  EXPECT_EQ(*core::read_u32(nlohmann::json::parse("4294967295")), UINT32_MAX);
  EXPECT_EQ(core::read_u32(nlohmann::json::parse("-1")).error(), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(core::read_u32(nlohmann::json::parse("4294967296")).error(),
            "invalid value: integer `4294967296`, expected u32");
  EXPECT_EQ(core::read_string(nlohmann::json::parse("12")).error(), "invalid type: integer `12`, expected a string");
  // A string is refused as a byte array even when it holds encoded bytes; only a sequence is read.
  EXPECT_EQ(core::read_byte_array(nlohmann::json::parse(R"("iVBOR")")).error(),
            "invalid type: string \"iVBOR\", expected a sequence");
  // Every element must be an integer from 0 to 255: 256 and -1 are invalid values, while null is
  // an invalid type.
  EXPECT_EQ(core::read_byte_array(nlohmann::json::parse("[1,256]")).error(),
            "invalid value: integer `256`, expected u8");
  EXPECT_EQ(core::read_byte_array(nlohmann::json::parse("[1,-1]")).error(), "invalid value: integer `-1`, expected u8");
  EXPECT_EQ(core::read_byte_array(nlohmann::json::parse("[1,null]")).error(), "invalid type: null, expected u8");
  EXPECT_EQ(*core::read_byte_array(nlohmann::json::parse("[0,255]")), (core::Bytes{0, 255}));
}

// The byte arrays that the bridge delivers as binary values read like the arrays they were.
TEST(ArgumentReading, ByteArraysDeliveredAsBytes) {
  const core::Bytes png = {137, 80, 78, 71, 0, 255};
  // x arrives as a binary value, so the i32 reader sees a sequence and says so.
  core::Payload packed(nlohmann::json{{"imageData", nlohmann::json::binary(png)}, {"x", nlohmann::json::binary({7})}});
  EXPECT_EQ(*core::take_byte_array_arg(packed, "decode_qr", "imageData"), png);
  EXPECT_EQ(core::read_arg(packed, "capture_region", "x", core::read_i32).error(),
            "invalid args `x` for command `capture_region`: invalid type: sequence, expected i32");
  // The same bytes as a plain number array read the same as the binary form.
  core::Payload plain(nlohmann::json{{"imageData", png}});
  EXPECT_EQ(*core::take_byte_array_arg(plain, "decode_qr", "imageData"), png);
  core::Payload bad(nlohmann::json::parse(R"({"imageData":[1,2.5]})"));
  EXPECT_EQ(core::take_byte_array_arg(bad, "decode_qr", "imageData").error(),
            "invalid args `imageData` for command `decode_qr`: invalid type: floating point `2.5`, expected u8");

  // Binary members become number arrays in place, an empty one becomes [], and other members are
  // untouched.
  nlohmann::json args = {{"a", nlohmann::json::binary({1, 2})}, {"b", "text"}, {"c", nlohmann::json::binary({})}};
  core::unpack_byte_arrays(args);
  EXPECT_EQ(args, nlohmann::json::parse(R"({"a":[1,2],"b":"text","c":[]})"));
}

TEST(ByteArrayJson, WritesWhatAJsonReaderReadsBack) {
  core::Bytes all(256);
  // All 256 values, counting down, cover one-, two- and three-digit numbers, each checked against
  // the library's dump.
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  const core::Bytes cases[] = {{}, {0}, {255}, {9, 10, 99, 100, 199, 200}, all};
  for (const core::Bytes& bytes : cases) {
    const std::string text = core::byte_array_json(bytes);
    EXPECT_EQ(text, nlohmann::json(bytes).dump());
  }
  std::string out = "x";
  // The array is appended after the text already there, not written in its place.
  core::append_byte_array(out, core::Bytes{1, 2});
  EXPECT_EQ(out, "x[1,2]");
}

TEST(ArgumentReading, DescribesStringsWithEscapes) {
  EXPECT_EQ(core::describe_json_value(nlohmann::json("a\"b\\c\nd\x01")), "string \"a\\\"b\\\\c\\nd\\u{1}\"");
  EXPECT_EQ(core::describe_json_value(nlohmann::json::parse("1e300")), "floating point `1e+300`");
}

}  // namespace
}  // namespace vorlane
