// The plug-in command bodies that need no window: log, app, event, process and the opener's
// decision (with a recording launcher).
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include <gtest/gtest.h>

#include "core/log/log.h"
#include "shell/plugins/app_plugin.h"
#include "shell/plugins/event_plugin.h"
#include "shell/plugins/opener_plugin.h"
#include "shell/plugins/page_log.h"
#include "shell/plugins/process_plugin.h"
#include "tests/support/fake_app.h"
#include "tests/support/read_file.h"

namespace {

namespace fs = std::filesystem;
using core::CommandReply;
using core::Payload;

// Parses a JSON literal into a command payload. nlohmann::json::parse throws on malformed text, so
// each literal here must be valid JSON.
core::Payload args(const char* json) { return core::Payload(nlohmann::json::parse(json)); }

TEST(LogPlugin, WritesPageRecordsAtTheirLevelUnderTheViewsTarget) {
  fs::path file = fs::temp_directory_path() / ("vorlane_plugins_test_" + std::to_string(::getpid())) / "Vorlane.log";
  fs::remove(file);
  // Records go to a file in a per-process temporary directory; the test ends by calling init({}).
  core::log::init({file, false});
  // Page levels 3 and 5 are written as INFO and ERROR, while 2 and 1 fall below the file's
  // threshold. Every call still replies ok, because dropping a record is not a failure.
  for (const char* a : {R"({"level":3,"message":"Checking for updates...","location":"f@x.js:1:2"})",
                        R"({"level":2,"message":"debug is dropped"})", R"({"level":1,"message":"trace too"})",
                        R"({"level":5,"message":"bad"})"}) {
    EXPECT_TRUE(shell::plugins::log_from_page(args(a), "main").ok) << a;
  }
  const std::string log = test_support::read_file(file);
  // The target is webview:<label>, with @<location> appended only when the page sends a location.
  EXPECT_NE(log.find("[webview:main@f@x.js:1:2][INFO] Checking for updates...\n"), std::string::npos) << log;
  EXPECT_NE(log.find("[webview:main][ERROR] bad\n"), std::string::npos) << log;
  EXPECT_EQ(log.find("dropped"), std::string::npos);
  EXPECT_EQ(log.find("trace too"), std::string::npos);

  // A level outside 1 to 5 is refused with a text naming the key, the command and the allowed
  // range.
  core::CommandReply bad = shell::plugins::log_from_page(args(R"({"level":7,"message":"x"})"), "main");
  EXPECT_FALSE(bad.ok);
  EXPECT_EQ(
      bad.json,
      R"("invalid args `level` for command `log`: invalid value: integer `7`, expected a log level from 1 to 5")");
  // A missing message is reported in the same form, as a JSON string.
  EXPECT_EQ(shell::plugins::log_from_page(args(R"({"level":3})"), "main").json,
            R"("invalid args `message` for command `log`: command log missing required key message")");
  core::log::init({});
}

// Each command answers one field of the identity as a JSON string.
TEST(AppPlugin, AnswersThePackageInformation) {
  shell::plugins::AppIdentity app{"Vorlane", "0.2.1", "org.tolmira"};
  EXPECT_EQ(shell::plugins::app_version(app).json, R"("0.2.1")");
  EXPECT_EQ(shell::plugins::app_name(app).json, R"("Vorlane")");
  EXPECT_EQ(shell::plugins::app_identifier(app).json, R"("org.tolmira")");
}

// FakeApp records every emitted event. Object payloads are compared after parsing, because only
// their value, not their spelling, has to survive.
TEST(EventPlugin, EmitPassesThePayloadToEveryWindow) {
  shell::plugins::EventPlugin events;
  test_support::FakeApp app;
  EXPECT_TRUE(
      events.emit(args(R"({"event":"region-selected","payload":{"x":1,"y":2,"width":10,"height":20}})"), app).ok);
  EXPECT_TRUE(events.emit(args(R"({"event":"region-cancelled"})"), app).ok);
  EXPECT_TRUE(events.emit(args(R"({"event":"quote","payload":"</script>\u2028\""})"), app).ok);
  const auto emitted = app.events();
  ASSERT_EQ(emitted.size(), 3u);
  EXPECT_EQ(emitted[0].name, "region-selected");
  EXPECT_EQ(nlohmann::json::parse(emitted[0].payload),
            nlohmann::json::parse(R"({"x":1,"y":2,"width":10,"height":20})"));
  // With no payload key the event carries the JSON text "null".
  EXPECT_EQ(emitted[1], (test_support::Event{"region-cancelled", "null"}));
  // Text that could close a script tag or break a script line comes through as the same string
  // value.
  EXPECT_EQ(nlohmann::json::parse(emitted[2].payload), "</script>\u2028\"");

  // A missing or empty event name is refused before anything reaches the app, so the recorded
  // count stays at three.
  core::CommandReply missing = events.emit(args(R"({"payload":1})"), app);
  EXPECT_EQ(missing.json, R"("invalid args `event` for command `emit`: command emit missing required key event")");
  EXPECT_FALSE(events.emit(args(R"({"event":""})"), app).ok);
  EXPECT_EQ(app.events().size(), 3u);
}

// Two listens for the same event get different ids, and unlisten takes an id returned by listen
// but refuses a call without eventId.
TEST(EventPlugin, ListenHandsOutDistinctIdsAndUnlistenChecksItsArguments) {
  shell::plugins::EventPlugin events;
  core::CommandReply a = events.listen(args(R"({"event":"x","target":{"kind":"Any"},"handler":1})"));
  core::CommandReply b = events.listen(args(R"({"event":"x","target":{"kind":"Any"},"handler":2})"));
  ASSERT_TRUE(a.ok && b.ok);
  EXPECT_NE(a.json, b.json);
  // a.json is the id already in JSON form, so it is spliced in directly as the eventId value.
  EXPECT_TRUE(events.unlisten(args((R"({"event":"x","eventId":)" + a.json + "}").c_str())).ok);
  EXPECT_EQ(events.unlisten(args(R"({"event":"x"})")).json,
            R"("invalid args `eventId` for command `unlisten`: command unlisten missing required key eventId")");
}

// Only an integer code reaches the quit callback. A string code or no code is refused without
// calling it, so only 3 is recorded.
TEST(ProcessPlugin, ExitEndsTheLoopWithTheCode) {
  std::vector<int> codes;
  auto quit = [&](int code) { codes.push_back(code); };
  EXPECT_TRUE(shell::plugins::process_exit(args(R"({"code":3})"), quit).ok);
  EXPECT_FALSE(shell::plugins::process_exit(args(R"({"code":"3"})"), quit).ok);
  EXPECT_FALSE(shell::plugins::process_exit(args(R"({})"), quit).ok);
  EXPECT_EQ(codes, std::vector<int>{3});
}

// The text is split at each NUL, and a final NUL ends the last part without adding an empty one.
// For example, "a\0b c\0\0d\0" (9 bytes) gives a, "b c", "" and d, the doubled NUL giving an empty
// part in the middle.
TEST(ProcessPlugin, CommandLineSplitsOnNul) {
  using V = std::vector<std::string>;
  // The length is given explicitly because a plain literal would stop at its first NUL.
  EXPECT_EQ(shell::plugins::split_command_line(std::string_view("/bin/vorlane\0", 13)), V{"/bin/vorlane"});
  EXPECT_EQ(shell::plugins::split_command_line(std::string_view("a\0b c\0\0d\0", 9)), (V{"a", "b c", "", "d"}));
  EXPECT_EQ(shell::plugins::split_command_line(""), V{});
}

// A URL must match a scope pattern. A "with" program is refused even for an allowed URL, a
// non-string url is refused, and no scope at all refuses everything. Only the first call reaches
// the launcher.
TEST(OpenerPlugin, LaunchesOnlyLinksInScopeAndNeverANamedProgram) {
  const std::vector<std::string> scope{"mailto:*", "tel:*", "http://*", "https://*"};
  std::vector<std::string> launched;
  shell::plugins::UriLauncher launch = [&](const std::string& uri) -> core::Result<void> {
    launched.push_back(uri);
    return {};
  };

  EXPECT_TRUE(shell::plugins::open_url(args(R"({"url":"https://example.com/?q=a b"})"), &scope, launch).ok);
  EXPECT_EQ(shell::plugins::open_url(args(R"({"url":"file:///etc/passwd"})"), &scope, launch).json,
            R"("Not allowed to open url file:///etc/passwd")");
  EXPECT_EQ(shell::plugins::open_url(args(R"({"url":"https://example.com/","with":"xterm"})"), &scope, launch).json,
            R"("Not allowed to open url https://example.com/ with xterm")");
  EXPECT_FALSE(shell::plugins::open_url(args(R"({"url":7})"), &scope, launch).ok);

  EXPECT_FALSE(shell::plugins::open_url(args(R"({"url":"https://example.com/"})"), nullptr, launch).ok);
  EXPECT_EQ(launched, std::vector<std::string>{"https://example.com/?q=a b"});

  shell::plugins::UriLauncher failing = [](const std::string&) -> core::Result<void> {
    return core::err("no handler");
  };
  // When the launcher fails, its error text goes back to the page as a JSON string.
  EXPECT_EQ(shell::plugins::open_url(args(R"({"url":"tel:1"})"), &scope, failing).json, R"("no handler")");
}

}  // namespace
