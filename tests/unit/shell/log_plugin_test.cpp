// The logging plug-in's file: <state>/<identifier>/logs/<product name>.log, at Info.
#include "shell/plugins/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "shell/api/app_handle.h"
#include "shell/app_context.h"

namespace {

// An AppHandle with no windows: queries answer false, window actions do nothing, and the calls
// that return a Result fail with "none". This is enough for a plug-in setup that needs a handle
// but never uses a window.
class NoApp final : public vorlane::AppHandle {
 public:
  bool has_window(std::string_view) override { return false; }
  void close_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  vorlane::Result<void> create_window(const vorlane::WindowOptions&) override { return vorlane::err("none"); }
  void emit(std::string_view, std::string) override {}
  vorlane::Result<void> write_clipboard_text(const std::string&) override { return vorlane::err("none"); }
};

TEST(LogPlugin, RecordsGoToTheProductsFileUnderTheIdentifier) {
  // The directory is named after the process id and emptied first, so a log file left by an
  // earlier run cannot satisfy the checks.
  const auto state = std::filesystem::temp_directory_path() / ("vorlane-log-plugin-" + std::to_string(getpid()));
  std::filesystem::remove_all(state);
  // Set before setup, so the plug-in's file lands under the temporary directory instead of the
  // user's real state directory.
  setenv("XDG_STATE_HOME", state.c_str(), 1);

  shell::AppContext context;
  context.product_name = "Vorlane";
  context.identifier = "org.tolmira";
  shell::PluginRegistry commands;
  NoApp app;
  vorlane::Runtime runtime(1, 1);
  std::vector<std::string> scripts;
  shell::PluginHost host{commands, app, runtime, context, scripts, {}, {}};

  shell::Plugin plugin = shell::plugins::log_plugin();
  EXPECT_EQ(plugin.name, "log");
  // setup must come before the log calls, since the file and the Info threshold both take effect
  // through it.
  ASSERT_TRUE(plugin.setup(host).ok());
  vorlane::log::debug("vorlane_lib::test", "dropped");
  vorlane::log::info("vorlane_lib::test", "kept");

  std::ifstream file(state / "org.tolmira" / "logs" / "Vorlane.log");
  ASSERT_TRUE(file.good());
  std::stringstream text;
  text << file.rdbuf();
  // Records are written as [target][LEVEL] message with a trailing newline; the debug record is
  // below Info and must not appear at all.
  EXPECT_NE(text.str().find("[vorlane_lib::test][INFO] kept\n"), std::string::npos) << text.str();
  EXPECT_EQ(text.str().find("dropped"), std::string::npos);
  std::filesystem::remove_all(state);
}

}  // namespace
