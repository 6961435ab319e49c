// The logging plug-in's file: <state>/<identifier>/logs/<product name>.log, at Info.
#include "shell/plugins/log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "shell/app_context.h"
#include "tests/support/fake_app.h"
#include "tests/support/read_file.h"

namespace {

TEST(LogPlugin, RecordsGoToTheProductsFileUnderTheIdentifier) {
  // A per-process directory, emptied first so that a stale log cannot pass the test.
  const auto state = std::filesystem::temp_directory_path() / ("vorlane-log-plugin-" + std::to_string(getpid()));
  std::filesystem::remove_all(state);
  // The log path is found through this variable, so it must be set before plugin.setup runs.
  setenv("XDG_STATE_HOME", state.c_str(), 1);

  shell::AppContext context;
  context.product_name = "Vorlane";
  context.identifier = "org.tolmira";
  shell::PluginRegistry commands;
  test_support::FakeApp app;
  core::Runtime runtime(1, 1);
  std::vector<std::string> scripts;
  shell::PluginHost host{commands, app, runtime, context, scripts, {}, {}};

  shell::Plugin plugin = shell::plugins::log_plugin();
  EXPECT_EQ(plugin.name, "log");
  // Setup must succeed before logging, because the file and its Info threshold come from it.
  ASSERT_TRUE(plugin.setup(host).ok());
  core::log::debug("vorlane_lib::test", "dropped");
  core::log::info("vorlane_lib::test", "kept");

  // The expected path is state / identifier / "logs" / product name + ".log". The Info record must
  // be there and the debug record absent.
  const std::string text = test_support::read_file(state / "org.tolmira" / "logs" / "Vorlane.log");
  EXPECT_NE(text.find("[vorlane_lib::test][INFO] kept\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
  std::filesystem::remove_all(state);
}

}  // namespace
