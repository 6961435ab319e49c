// The scan statistics: the file reader, the day rule, the wrap and overlapping increments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <set>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/commands/stats.h"
#include "core/json/json_writer.h"
#include "tests/support/read_file.h"
#include "tests/support/settings_test_support.h"

namespace vorlane {
namespace {

using test_support::read_file;
using testing_support::call;
using testing_support::write_file;

// parse_stats_text takes an object with its keys in any order, unknown keys skipped and escapes
// decoded, or a two-element array of date then count. The count must be a plain non-negative
// integer that fits in 32 bits. Every text in the bad list must fail: a missing or repeated key, a
// fraction or exponent, a count just past the 32-bit maximum, a quoted count, a numeric date, text
// after the value, a wrong array length, or no JSON at all.
TEST(StatsText, Reader) {
  EXPECT_EQ(*parse_stats_text(R"({"date":"2025-01-31","count":3})"), (ScanStats{"2025-01-31", 3}));
  EXPECT_EQ(*parse_stats_text(" {\"count\":0, \"x\":[{}], \"date\":\"d\\u0031\"}\n"), (ScanStats{"d1", 0}));
  // 4294967295 is the largest std::uint32_t, the top of the accepted count range.
  EXPECT_EQ(*parse_stats_text(R"(["d",4294967295])"), (ScanStats{"d", 4294967295u}));
  for (const char* bad :
       {"", "null", "[]", R"(["d"])", R"(["d",1,2])", R"({"date":"d"})", R"({"count":1})",
        R"({"date":"d","count":1,"count":2})", R"({"date":"d","count":-1})", R"({"date":"d","count":1.0})",
        R"({"date":"d","count":1e2})", R"({"date":"d","count":4294967296})", R"({"date":"d","count":"1"})",
        R"({"date":5,"count":1})", R"({"date":"d","count":1} x)", R"({"date":"d","count":1,"x":})", "not json"}) {
    EXPECT_FALSE(parse_stats_text(bad).ok()) << bad;
  }
  // The writer puts date before count in compact form, and the StatsCommands tests compare the
  // stored file against it byte for byte.
  EXPECT_EQ(stats_to_json(ScanStats{"2025-01-31", 3}), R"({"date":"2025-01-31","count":3})");
}

// local_date turns a Unix time into a day in the process's local zone, so changing TZ shows up
// only after tzset has run.
TEST(StatsText, LocalDate) {
  // Lusaka is UTC+2 all year: 22:30 UTC is already the next local day.
  setenv("TZ", "Africa/Lusaka", 1);
  tzset();
  EXPECT_EQ(local_date(1738362600), "2025-02-01");  // 2025-01-31 22:30 UTC
  EXPECT_EQ(local_date(1738355400), "2025-01-31");  // 2025-01-31 20:30 UTC
}

// file() is the stats file in the fixture's app folder. today_file gives the exact text an
// increment should leave for today's local date with the given count.
class StatsCommands : public testing_support::DataHomeTest {
 protected:
  std::filesystem::path file() const { return app() / "scan_stats.json"; }
  static std::string today_file(std::uint32_t count) { return stats_to_json(ScanStats{local_date_today(), count}); }
};

// Asking for the count with no file answers 0 without creating the data folder; only the increment
// creates the folder and the file.
TEST_F(StatsCommands, NoFileThenFirstIncrement) {
  EXPECT_EQ(call("get_today_scan_count").json, "0");
  EXPECT_FALSE(std::filesystem::exists(root_ / "share"));
  EXPECT_EQ(call("increment_scan_count").json, "1");
  EXPECT_EQ(read_file(file()), today_file(1));
  EXPECT_EQ(call("get_today_scan_count").json, "1");
}

// A stored count counts only when its date equals today's local date exactly. Yesterday's record,
// a date with a trailing space, or a count the reader refuses all read as 0, and the increment
// then starts again at 1. An empty or unparsable file is treated like a stale one, not as an
// error. At the 32-bit maximum the increment wraps to 0 instead of failing.
TEST_F(StatsCommands, StoredRecords) {
  const std::string yesterday = local_date(std::time(nullptr) - 24 * 3600);
  const std::string today = local_date_today();
  struct Case {
    std::string content;
    const char* count_before;
    const char* after_increment;
  };
  const Case cases[] = {
      {stats_to_json({yesterday, 7}), "0", "1"},
      {today_file(4294967295u), "4294967295", "0"},
      {today_file(41), "41", "42"},
      {"[\"" + today + "\",5]", "5", "6"},
      {R"({"count":2,"extra":true,"date":")" + today + "\"}", "2", "3"},
      {"{\"date\":\"" + today + " \",\"count\":9}", "0", "1"},
      {"{\"date\":\"" + today + "\",\"count\":9.0}", "0", "1"},
      {"{\"date\":\"" + today + "\",\"count\":-3}", "0", "1"},
      {"", "0", "1"},
      {"garbage", "0", "1"},
  };
  make_app_folder();
  for (const auto& c : cases) {
    write_file(file(), c.content);
    EXPECT_EQ(call("get_today_scan_count").json, c.count_before) << c.content;
    // The count query leaves even an unreadable text exactly as written.
    EXPECT_EQ(read_file(file()), c.content) << "the count query writes nothing";
    const auto incremented = call("increment_scan_count");
    EXPECT_EQ(incremented.json, c.after_increment) << c.content;
    // Whatever form the file had (array, extra keys, stale date), an increment rewrites it as the
    // compact object for today.
    EXPECT_EQ(read_file(file()), today_file(static_cast<std::uint32_t>(std::stoul(c.after_increment))));
  }
}

// Bytes that are not valid UTF-8 are a read fault rather than unparsable text: both commands fail
// with the reader's message instead of starting again from 0. A directory standing where the file
// should be fails the increment too.
TEST_F(StatsCommands, UnreadableFileFailsBoth) {
  make_app_folder();
  write_file(file(), "{\"date\":\"\xc3\",\"count\":1}");
  for (const char* command : {"get_today_scan_count", "increment_scan_count"}) {
    const auto answer = call(command);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json,
              core::json_string("Settings error: Failed to read stats: stream did not contain valid UTF-8"));
  }
  std::filesystem::remove(file());
  std::filesystem::create_directory(file());
  EXPECT_EQ(call("increment_scan_count").json,
            core::json_string("Settings error: Failed to read stats: Is a directory"));
}

// Fifty increments run at once. Distinct replies mean no two read the same stored count; one reply
// of 50 and a final count of 50 mean no write was lost.
TEST_F(StatsCommands, OverlappingIncrementsLoseNothing) {
  std::vector<std::future<testing_support::Answer>> answers;
  for (int i = 0; i < 50; ++i) answers.push_back(testing_support::start_call("increment_scan_count", "{}"));
  std::set<std::string> replies;
  for (auto& a : answers) replies.insert(a.get().json);
  EXPECT_EQ(replies.size(), 50u) << "each increment stored its own count";
  EXPECT_EQ(replies.count("50"), 1u);
  EXPECT_EQ(read_file(file()), today_file(50));
}

// Two instances (each a vorlane-call process running its increments at once on its own
// blocking pool) lose nothing between them: every count from 1 to 2N is replied once.
TEST_F(StatsCommands, TwoInstancesLoseNoIncrement) {
  constexpr int kPerInstance = 150;
  const std::string harness = std::string(VORLANE_BINARY_DIR) + "/bin/vorlane-call";
  ASSERT_TRUE(std::filesystem::exists(harness)) << "build the vorlane-call target";
  {
    std::ofstream calls(root_ / "calls");
    for (int i = 0; i < kPerInstance; ++i) calls << R"({"cmd":"increment_scan_count"})" << '\n';
  }
  // Both harness processes read the same calls file, write to separate outputs, and run in the
  // background of one shell that waits for both, so their increments overlap on the same stats
  // file.
  const std::string run = "cd '" + root_.string() + "' && export XDG_STATE_HOME='" + root_.string() + "/state' && ('" +
                          harness + "' < calls > one & '" + harness + "' < calls > two & wait)";
  ASSERT_EQ(std::system(run.c_str()), 0);

  std::vector<std::uint32_t> counts;
  for (const char* out : {"one", "two"}) {
    std::ifstream replies(root_ / out);
    for (std::string line; std::getline(replies, line);) {
      const auto reply = nlohmann::json::parse(line);
      // Output lines without a "reply" key are skipped; each reply must be ok and carry its count
      // in "value".
      if (!reply.contains("reply")) continue;
      ASSERT_TRUE(reply.at("ok").get<bool>()) << line;
      counts.push_back(reply.at("value").get<std::uint32_t>());
    }
  }
  // With 150 calls per instance, the sorted replies must be exactly 1 through 300. A repeated
  // count means two increments read the same value, and a gap means one write was lost.
  std::sort(counts.begin(), counts.end());
  std::vector<std::uint32_t> expected(2 * kPerInstance);
  for (std::size_t i = 0; i < expected.size(); ++i) expected[i] = static_cast<std::uint32_t>(i + 1);
  EXPECT_EQ(counts, expected);
  EXPECT_EQ(read_file(file()), today_file(2 * kPerInstance));
}

}  // namespace
}  // namespace vorlane
