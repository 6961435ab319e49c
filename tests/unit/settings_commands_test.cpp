// load_settings, save_settings and get_default_settings against a private data folder.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>

#include "src/commands/settings.h"
#include "src/lib/json_writer.h"
#include "src/models/settings_defaults.h"
#include "tests/unit/settings_test_support.h"

namespace vorlane {
namespace {

using testing_support::call;
using testing_support::read_file;
using testing_support::write_file;

// The fixture supplies root_ and app(), the app's data folder under a private root.
class SettingsCommands : public testing_support::DataHomeTest {};

// Wraps serialised settings under the "settings" key, the argument shape save_settings expects.
std::string settings_json_arg(const UserSettings& s) { return R"({"settings":)" + settings_to_json(s) + "}"; }

TEST_F(SettingsCommands, NoFileGivesDefaultsAndCreatesNothing) {
  const auto defaults = call("get_default_settings");
  EXPECT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.json, settings_to_json(default_settings()));
  const auto loaded = call("load_settings");
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.json, defaults.json);
  // Neither call creates any folder under root_.
  EXPECT_FALSE(std::filesystem::exists(root_ / "share"));
}

TEST_F(SettingsCommands, SaveThenLoad) {
  // An older layout without the customer fields, and an odd theme, stored as given.
  const UserSettings old{{ClipboardFormat{"Old", {{"tpin", true}, {"total", false}}, ",", false, "summary"}},
                         "missing", "purple"};
  const auto saved = call("save_settings", settings_json_arg(old));
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  EXPECT_EQ(read_file(app() / "settings.json"), settings_to_pretty_text(old));

  UserSettings migrated = old;
  // On load, the migrated form inserts customer_tpin after tpin and appends customer_name, both
  // true, keeping the other fields and their flags.
  migrated.formats[0].fields = {{"tpin", true}, {"customer_tpin", true}, {"total", false}, {"customer_name", true}};
  EXPECT_EQ(call("load_settings").json, settings_to_json(migrated));
  EXPECT_EQ(read_file(app() / "settings.json"), settings_to_pretty_text(old)) << "a load writes nothing back";

  // A second save replaces the file; empty formats stay empty.
  ASSERT_TRUE(call("save_settings", R"({"settings":[[],"x"]})").ok);
  EXPECT_EQ(call("load_settings").json, R"({"formats":[],"active_format_name":"x","theme":"system"})");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app()), {}), 1) << "no temporary file stays";
}

TEST_F(SettingsCommands, FileFaults) {
  struct Case {
    std::string content;  // written as settings.json
    const char* error;
  };
  const Case cases[] = {
      {"", "Settings error: Failed to parse settings: EOF while parsing a value at line 1 column 0"},
      {"\xEF\xBB\xBF{}", "Settings error: Failed to parse settings: expected value at line 1 column 1"},
      {"{\"formats\":[],\"active_format_name\":\"\xff\"}",
       "Settings error: Failed to read settings: stream did not contain valid UTF-8"},
  };
  make_app_folder();
  for (const auto& c : cases) {
    write_file(app() / "settings.json", c.content);
    const auto loaded = call("load_settings");
    EXPECT_FALSE(loaded.ok);
    EXPECT_EQ(loaded.json, json_string(c.error));
    // A failed load leaves the file exactly as written.
    EXPECT_EQ(read_file(app() / "settings.json"), c.content);
  }
}

TEST_F(SettingsCommands, OnlyAMissingFileCountsAsMissing) {
  // The data folder is a plain file: neither defaults nor a created folder.
  std::filesystem::create_directories(root_ / "share");
  write_file(app(), "");
  EXPECT_EQ(call("load_settings").json, json_string("Settings error: Failed to read settings: Not a directory"));
  // rfind with position 0 checks that the reply starts with the prefix, as the rest of the message
  // is not pinned.
  EXPECT_EQ(call("save_settings", settings_json_arg(default_settings())).json.rfind(
                "\"Settings error: Failed to create directory: ", 0),
            0u);

  std::filesystem::remove(app());
  // A directory named settings.json: load and save both report the directory error instead of
  // treating the file as missing.
  std::filesystem::create_directories(app() / "settings.json");
  EXPECT_EQ(call("load_settings").json, json_string("Settings error: Failed to read settings: Is a directory"));
  EXPECT_EQ(call("save_settings", settings_json_arg(default_settings())).json,
            json_string("Settings error: Failed to write settings: Is a directory"));
}

TEST_F(SettingsCommands, ArgumentFaultWritesNothing) {
  EXPECT_EQ(call("save_settings", R"({"settings":{"formats":5,"active_format_name":7}})").json,
            json_string("invalid args `settings` for command `save_settings`: "
                        "invalid type: integer `7`, expected a string"));
  EXPECT_EQ(call("save_settings", "{}").json,
            json_string("invalid args `settings` for command `save_settings`: "
                        "command save_settings missing required key settings"));
  // Argument errors are caught before any folder is created.
  EXPECT_FALSE(std::filesystem::exists(root_ / "share"));
}

TEST_F(SettingsCommands, FailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(save_settings(default_settings()).ok());
  const std::string before = read_file(app() / "settings.json");

  // A file size limit makes the write fail part way, as a full disk would.
  UserSettings big = default_settings();
  // A 64 KiB name makes the file larger than the 4096-byte limit set below.
  big.active_format_name = std::string(64 * 1024, 'x');
  // Ignoring SIGXFSZ turns the oversized write into an EFBIG error ("File too large") instead of
  // ending the process.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto saved = save_settings(big);
  // The old limit is restored before any assertion, so a failure does not leave later tests
  // limited.
  setrlimit(RLIMIT_FSIZE, &old_limit);

  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "Settings error: Failed to write settings: File too large");
  EXPECT_EQ(read_file(app() / "settings.json"), before);
  // The folder still holds one entry, so the failed write left no partial file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(app()), {}), 1);
  EXPECT_EQ(*load_settings(), default_settings());
}

}  // namespace
}  // namespace vorlane
