// load_settings, save_settings and get_default_settings against a private data folder.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <chrono>
#include <ctime>

#include "app/commands/settings.h"
#include "app/records/settings_defaults.h"
#include "core/json/json_writer.h"
#include "tests/support/read_file.h"
#include "tests/support/settings_test_support.h"

namespace vorlane {
namespace {

using test_support::read_file;
using testing_support::call;
using testing_support::entries;
using testing_support::Names;
using testing_support::write_file;

class SettingsCommands : public testing_support::DataHomeTest {};

std::string settings_json_arg(const UserSettings& s) { return R"({"settings":)" + settings_to_json(s) + "}"; }

TEST_F(SettingsCommands, NoFileGivesDefaultsAndCreatesNothing) {
  const auto defaults = call("get_default_settings");
  EXPECT_TRUE(defaults.ok);
  EXPECT_EQ(defaults.json, settings_to_json(default_settings()));
  const auto loaded = call("load_settings");
  EXPECT_TRUE(loaded.ok);
  EXPECT_EQ(loaded.json, defaults.json);
  EXPECT_FALSE(std::filesystem::exists(root_ / "share"));
}

TEST_F(SettingsCommands, SaveThenLoad) {
  // An older layout without the customer fields, and an odd theme, stored as given.
  const UserSettings old{
      {ClipboardFormat{"Old", {{"tpin", true}, {"total", false}}, ",", false, "summary"}}, "missing", "purple"};
  const auto saved = call("save_settings", settings_json_arg(old));
  ASSERT_TRUE(saved.ok) << saved.json;
  EXPECT_EQ(saved.json, "null");
  EXPECT_EQ(read_file(app() / "settings.json"), settings_to_pretty_text(old));

  UserSettings migrated = old;
  migrated.formats[0].fields = {{"tpin", true}, {"customer_tpin", true}, {"total", false}, {"customer_name", true}};
  EXPECT_EQ(call("load_settings").json, settings_to_json(migrated));
  EXPECT_EQ(read_file(app() / "settings.json"), settings_to_pretty_text(old)) << "a load writes nothing back";

  // A second save replaces the file; empty formats stay empty.
  ASSERT_TRUE(call("save_settings", R"({"settings":[[],"x"]})").ok);
  EXPECT_EQ(call("load_settings").json, R"({"formats":[],"active_format_name":"x","theme":"system"})");
  EXPECT_EQ(entries(app()), (Names{".settings.json.lock", "settings.json"})) << "no temporary file stays";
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
    EXPECT_EQ(loaded.json, core::json_string(c.error));
    EXPECT_EQ(read_file(app() / "settings.json"), c.content);
  }
}

TEST_F(SettingsCommands, OnlyAMissingFileCountsAsMissing) {
  // The data folder is a plain file: neither defaults nor a created folder.
  std::filesystem::create_directories(root_ / "share");
  write_file(app(), "");
  EXPECT_EQ(call("load_settings").json, core::json_string("Settings error: Failed to read settings: Not a directory"));
  EXPECT_EQ(call("save_settings", settings_json_arg(default_settings()))
                .json.rfind("\"Settings error: Failed to create directory: ", 0),
            0u);

  std::filesystem::remove(app());
  std::filesystem::create_directories(app() / "settings.json");
  EXPECT_EQ(call("load_settings").json, core::json_string("Settings error: Failed to read settings: Is a directory"));
  EXPECT_EQ(call("save_settings", settings_json_arg(default_settings())).json,
            core::json_string("Settings error: Failed to write settings: Is a directory"));
}

// Both data files: the command that reads one, the one that writes it, and their texts.
struct DataFile {
  const char* name;
  const char* read_command;
  const char* write_command;
  const char* write_args;
  const char* read_fault;  // the reply's prefix when the file cannot be read
};
const DataFile kDataFiles[] = {
    {"settings.json", "load_settings", "save_settings", R"({"settings":[[],"x"]})",
     "Settings error: Failed to read settings: "},
    {"scan_stats.json", "get_today_scan_count", "increment_scan_count", "{}", "Settings error: Failed to read stats: "},
};

// Only a regular file is read, and only up to the size cap: a FIFO, a device or a huge
// file is refused at once instead of holding the call (a hang fails the wait below).
TEST_F(SettingsCommands, OnlyRegularFilesOfBoundedSizeAreRead) {
  struct Kind {
    const char* what;
    void (*make)(const std::filesystem::path&);
    const char* fault;  // empty: read normally
  };
  const Kind kinds[] = {
      {"FIFO", [](const std::filesystem::path& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const std::filesystem::path& p) { std::filesystem::create_symlink("/dev/zero", p); },
       "not a regular file"},
      {"16 MiB and one byte",
       [](const std::filesystem::path& p) {
         write_file(p, "");
         std::filesystem::resize_file(p, 16 * 1024 * 1024 + 1);
       },
       "File too large"},
      {"link to a regular file",
       [](const std::filesystem::path& p) {
         write_file(p.string() + ".real", R"({"formats":[],"active_format_name":"x"})");
         std::filesystem::create_symlink(p.string() + ".real", p);
       },
       ""},
  };
  make_app_folder();
  for (const auto& file : kDataFiles) {
    for (const auto& kind : kinds) {
      const auto path = app() / file.name;
      std::filesystem::remove(path);
      kind.make(path);
      auto answer = testing_support::start_call(file.read_command, "{}");
      ASSERT_EQ(answer.wait_for(std::chrono::seconds(60)), std::future_status::ready) << kind.what;
      const auto got = answer.get();
      if (*kind.fault == '\0') {
        EXPECT_TRUE(got.ok) << file.name << ", " << kind.what << ": " << got.json;
      } else {
        EXPECT_EQ(got.json, core::json_string(std::string(file.read_fault) + kind.fault))
            << file.name << ", " << kind.what;
      }
    }
    std::filesystem::remove(app() / file.name);
  }
}

// A temporary file of ours that a stopped write left behind goes at the next write once
// it is a minute old; younger ones, links and other names stay.
TEST_F(SettingsCommands, StaleTemporariesGoAtTheNextWrite) {
  make_app_folder();
  write_file(app() / "elsewhere", "x");
  for (const auto& file : kDataFiles) {
    const std::string stem = std::string(".") + file.name + ".";
    struct Entry {
      std::string name;
      bool old;
      bool link;
      bool stays;
    };
    const Entry planted[] = {
        {stem + "A1b2C3", true, false, false}, {stem + "Zz9yY8", false, false, true},
        {stem + "Q7w8E9", true, true, true},   {stem + "abc", true, false, true},
        {stem + "ab-de!", true, false, true},  {std::string("x") + file.name + ".K4l5M6", true, false, true},
    };
    for (const auto& e : planted) {
      const auto path = app() / e.name;
      if (e.link) {
        std::filesystem::create_symlink(app() / "elsewhere", path);
      } else {
        write_file(path, "torn");
      }
      // The entry's own time (a link's, not its target's), two minutes back.
      const timespec times[2] = {{0, UTIME_OMIT}, {std::time(nullptr) - 120, 0}};
      if (e.old) {
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
      }
    }
    ASSERT_TRUE(call(file.write_command, file.write_args).ok) << file.name;
    for (const auto& e : planted) {
      EXPECT_EQ(std::filesystem::symlink_status(app() / e.name).type() != std::filesystem::file_type::not_found,
                e.stays)
          << e.name;
    }
    EXPECT_EQ(read_file(app() / "elsewhere"), "x");
  }
}

TEST_F(SettingsCommands, ArgumentFaultWritesNothing) {
  EXPECT_EQ(call("save_settings", R"({"settings":{"formats":5,"active_format_name":7}})").json,
            core::json_string("invalid args `settings` for command `save_settings`: "
                              "invalid type: integer `7`, expected a string"));
  EXPECT_EQ(call("save_settings", "{}").json, core::json_string("invalid args `settings` for command `save_settings`: "
                                                                "command save_settings missing required key settings"));
  EXPECT_FALSE(std::filesystem::exists(root_ / "share"));
}

TEST_F(SettingsCommands, FailedWriteLeavesTheOldFile) {
  ASSERT_TRUE(save_settings(default_settings()).ok());
  const std::string before = read_file(app() / "settings.json");

  // A file size limit makes the write fail part way, as a full disk would.
  UserSettings big = default_settings();
  big.active_format_name = std::string(64 * 1024, 'x');
  signal(SIGXFSZ, SIG_IGN);
  rlimit old_limit{};
  getrlimit(RLIMIT_FSIZE, &old_limit);
  rlimit small = old_limit;
  small.rlim_cur = 4096;
  setrlimit(RLIMIT_FSIZE, &small);
  auto saved = save_settings(big);
  setrlimit(RLIMIT_FSIZE, &old_limit);

  ASSERT_FALSE(saved.ok());
  EXPECT_EQ(saved.error().text(), "Settings error: Failed to write settings: File too large");
  EXPECT_EQ(read_file(app() / "settings.json"), before);
  EXPECT_EQ(entries(app()), (Names{".settings.json.lock", "settings.json"}));
  EXPECT_EQ(*load_settings(), default_settings());
}

// Whatever stands beside it, a damaged settings.json is moved aside whole under a name no
// entry holds yet: an earlier kept file, a planted link and its target stay untouched.
TEST_F(SettingsCommands, KeepDamagedSettingsNeverReplacesAnything) {
  const auto noon = std::chrono::sys_days{std::chrono::year{2026} / 12 / 17} + std::chrono::hours{12};
  const std::string stem = "settings.json.damaged-20261217T120000Z";
  const std::string damaged = R"({"formats":[{"name":"Excel","fie)";
  struct Case {
    const char* what;
    void (*plant)(const std::filesystem::path& app, const std::filesystem::path& outside);
    const char* kept_as;  // empty: nothing to keep
  };
  const Case cases[] = {
      {"the file alone", [](const auto&, const auto&) {}, ""},
      {"an earlier one of the same second",
       [](const auto& app, const auto&) { write_file(app / "settings.json.damaged-20261217T120000Z", "older"); }, "-2"},
      {"a dangling link under the first name",
       [](const auto& app, const auto& outside) {
         std::filesystem::create_symlink(outside / "planted", app / "settings.json.damaged-20261217T120000Z");
       },
       "-2"},
      {"two names taken",
       [](const auto& app, const auto&) {
         write_file(app / "settings.json.damaged-20261217T120000Z", "older");
         write_file(app / "settings.json.damaged-20261217T120000Z-2", "older");
       },
       "-3"},
  };
  const auto outside = root_ / "outside";
  for (const auto& c : cases) {
    std::filesystem::remove_all(app());
    std::filesystem::remove_all(outside);
    make_app_folder();
    std::filesystem::create_directories(outside);
    write_file(app() / "settings.json", damaged);
    c.plant(app(), outside);
    const Names before = entries(app());

    auto kept = keep_damaged_settings(noon);
    ASSERT_TRUE(kept.ok()) << c.what << ": " << kept.error().text();
    const std::string name = stem + c.kept_as;
    EXPECT_EQ(*kept, app() / name) << c.what;
    EXPECT_EQ(read_file(app() / name), damaged) << c.what;
    Names after = before;
    after.erase("settings.json");
    after.insert(name);
    after.insert(".settings.json.lock");
    EXPECT_EQ(entries(app()), after) << c.what;
    EXPECT_TRUE(std::filesystem::is_empty(outside)) << c.what;
    for (const auto& entry : before) {
      if (entry != "settings.json" && std::filesystem::is_regular_file(app() / entry)) {
        EXPECT_EQ(read_file(app() / entry), "older") << c.what;
      }
    }
  }
}

// A planted link is moved as a link: what it points to stays where and as it was.
TEST_F(SettingsCommands, KeepDamagedSettingsMovesALinkItself) {
  make_app_folder();
  const auto target = root_ / "target.json";
  write_file(target, "{");
  std::filesystem::create_symlink(target, app() / "settings.json");
  auto kept = keep_damaged_settings(std::chrono::system_clock::now());
  ASSERT_TRUE(kept.ok() && *kept);
  EXPECT_TRUE(std::filesystem::is_symlink(**kept));
  EXPECT_EQ(std::filesystem::read_symlink(**kept), target);
  EXPECT_EQ(read_file(target), "{");
}

// Through the dispatcher: the path of the kept file, after which the defaults load and save;
// with no file there is nothing to keep.
TEST_F(SettingsCommands, KeepDamagedSettingsCommand) {
  make_app_folder();
  write_file(app() / "settings.json", "{\"formats\":[");
  ASSERT_FALSE(call("load_settings").ok);
  const auto kept = call("keep_damaged_settings");
  ASSERT_TRUE(kept.ok) << kept.json;
  const auto path = nlohmann::json::parse(kept.json).get<std::string>();
  EXPECT_EQ(std::filesystem::path(path).parent_path(), app());
  EXPECT_EQ(std::filesystem::path(path).filename().string().rfind("settings.json.damaged-", 0), 0u) << path;
  EXPECT_EQ(read_file(path), "{\"formats\":[");
  EXPECT_EQ(call("load_settings").json, settings_to_json(default_settings()));

  ASSERT_TRUE(call("save_settings", settings_json_arg(default_settings())).ok);
  std::filesystem::remove(app() / "settings.json");
  EXPECT_EQ(call("keep_damaged_settings").json, "null");
  EXPECT_EQ(entries(app()), (Names{".settings.json.lock", std::filesystem::path(path).filename().string()}));
}

}  // namespace
}  // namespace vorlane
