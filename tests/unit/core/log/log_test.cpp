// The log line form in UTC, level filtering and the 40000-byte rule.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log/log.h"
#include "tests/support/read_file.h"

namespace fs = std::filesystem;

namespace {

using test_support::read_file;

fs::path temp_log(const char* name) {
  auto dir = fs::temp_directory_path() / ("vorlane_log_test_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  auto p = dir / name;
  fs::remove(p);
  return p;
}

TEST(LogFormat, UtcBracketsAndEscapes) {
  setenv("TZ", "Africa/Lusaka", 1);  // UTC+2: a local clock would show 02 as the hour
  tzset();
  EXPECT_EQ(core::log::format_record(1767225600, "vorlane_lib::websocket", "INFO", "Server started"),
            "[2026-01-01][00:00:00][vorlane_lib::websocket][INFO] Server started");
  EXPECT_EQ(core::log::format_record(1767229509, "t", "WARN", "a\nb\r\tc\x01"),
            "[2026-01-01][01:05:09][t][WARN] a\\nb\\r\\tc\\x01");
}

TEST(LogFile, LevelsAndSizeRule) {
  const auto file = temp_log("Vorlane.log");
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(40000, 'x');
  }
  core::log::init({file, false});
  EXPECT_FALSE(fs::exists(file)) << "a file of 40000 bytes is begun anew at start";

  core::log::info("vorlane_lib::a", "first");
  core::log::debug("vorlane_lib::a", "dropped");
  core::log::trace("vorlane_lib::a", "dropped");
  core::log::warn("vorlane_lib::a", "second");
  core::log::error("vorlane_lib::a", "third");
  auto text = read_file(file);
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  EXPECT_NE(text.find("[vorlane_lib::a][INFO] first\n"), std::string::npos);
  EXPECT_NE(text.find("[vorlane_lib::a][WARN] second\n"), std::string::npos);
  EXPECT_NE(text.find("[vorlane_lib::a][ERROR] third\n"), std::string::npos);

  // Fill the file so that the next record ends exactly at the limit: it is kept.
  const std::size_t line_overhead = std::string("[2026-01-01][00:00:00][t][INFO] \n").size();
  auto size = fs::file_size(file);
  const std::size_t exact = 40000 - size - line_overhead;
  // An escaped tab counts two bytes; braces are text, not a format.
  core::log::info("t", "\t{}" + std::string(exact - 4, 'a'));
  EXPECT_EQ(fs::file_size(file), 40000u);
  EXPECT_NE(read_file(file).find("[t][INFO] \\t{}aaa"), std::string::npos);

  // One more record would pass the limit: the file then holds that record alone.
  core::log::info("t", "after");
  text = read_file(file);
  EXPECT_TRUE(text.ends_with("[t][INFO] after\n")) << text.substr(0, 80);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 1);
  core::log::init({});
}

// A record written in pieces is the record of the joined message, escapes and the size
// rule included.
TEST(LogFile, RecordInPiecesIsTheJoinedRecord) {
  const auto file = temp_log("Pieces.log");
  core::log::init({file, false});
  const std::string tail(39000, 'z');
  core::log::info("t", "link a\tb{}\n" + tail);
  core::log::info("t", {"link ", "a\tb", "", "{}\n", tail});
  core::log::warn("t", {"w", "\x01"});
  core::log::warn("t", "w\x01");
  core::log::error("t", {"e: ", "x"});
  core::log::error("t", "e: x");
  std::istringstream lines(read_file(file));
  std::vector<std::string> records;
  for (std::string line; std::getline(lines, line);) records.push_back(line.substr(22));  // no date and time
  // The first long record filled the file, so the second, counted whole, began it anew.
  ASSERT_EQ(records.size(), 5u);
  EXPECT_EQ(records[0], "[t][INFO] link a\\tb{}\\n" + tail);
  EXPECT_EQ(records[1], "[t][WARN] w\\x01");
  EXPECT_EQ(records[2], records[1]);
  EXPECT_EQ(records[3], "[t][ERROR] e: x");
  EXPECT_EQ(records[4], records[3]);
  core::log::init({});
}

}  // namespace
