// The updater's page commands: settings taken from the configuration, answers and
// failure texts through the responder, work done off the calling thread.
#include <gtest/gtest.h>

#include <glib.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/runtime/runtime.h"
#include "shell/app_context.h"
#include "shell/main_thread.h"
#include "shell/plugins/updater_plugin.h"
#include "tests/support/fake_app.h"

namespace {

// One settled reply: ok tells resolve from reject, and json holds the text passed to either.
struct Answer {
  bool ok;
  std::string json;
};

// Settles a promise from resolve or reject. std::promise throws if it is set twice, so a command
// that answered more than once would not pass silently.
class PromiseResponder final : public core::Responder {
 public:
  std::promise<Answer> promise;
  void resolve(std::string v) override { promise.set_value({true, std::move(v)}); }
  void reject(std::string e) override { promise.set_value({false, std::move(e)}); }
};

// Owns everything the PluginHost refers to, so the registered commands can keep using it for the
// whole test after the temporary host is gone.
struct Host {
  core::Runtime runtime{1, 1};
  test_support::FakeApp app;
  shell::PluginRegistry commands;
  shell::AppContext context;
  std::vector<std::string> scripts;

  // Puts the given settings under "updater" with the package version 0.2.1, then lets the plug-in
  // register its commands into `commands`. The quit callback does nothing.
  explicit Host(nlohmann::json updater) {
    context.package.version = "0.2.1";
    context.plugin_settings["updater"] = std::move(updater);
    shell::PluginHost host{commands, app, runtime, context, scripts, [](int) {}, {}};
    auto plugin = shell::plugins::updater_plugin();
    EXPECT_EQ(plugin.name, "updater");
    EXPECT_TRUE(plugin.setup(host).ok());
  }

  // Finds a command by its full name, runs it for the window "main" and blocks until the responder
  // is settled, which may happen on another thread.
  Answer call(const std::string& name, nlohmann::json args) {
    auto responder = std::make_shared<PromiseResponder>();
    auto future = responder->promise.get_future();
    const auto* command = commands.find(name);
    EXPECT_NE(command, nullptr) << name;
    // An empty Answer lets the test go on to its failed expectation rather than call through a
    // null pointer.
    if (command == nullptr) return {};
    (*command)("main", core::Payload(std::move(args)), responder);
    return future.get();
  }
};

// Settings problems reach the page as JSON strings: an empty endpoint list, and an endpoint over
// plain http.
TEST(UpdaterPlugin, CheckFailuresReachThePage) {
  Host none(nlohmann::json{{"endpoints", nlohmann::json::array()}, {"pubkey", "k"}});
  auto a = none.call("plugin:updater|check", nlohmann::json::object());
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"Updater does not have any endpoints set.\"");

  Host plain(nlohmann::json{{"endpoints", {"http://127.0.0.1:9/updates/latest.json"}}, {"pubkey", "k"}});
  a = plain.call("plugin:updater|check", nlohmann::json::object());
  EXPECT_EQ(a.json, "\"The configured updater endpoint must use a secure protocol like `https`.\"");
}

TEST(UpdaterPlugin, InstallArgumentsAreChecked) {
  Host host(nlohmann::json{{"endpoints", {"https://127.0.0.1:9/updates/latest.json"}}, {"pubkey", "k"}});
  // Without onEvent the call is refused with the missing-key text.
  auto a = host.call("plugin:updater|download_and_install", {{"rid", 1}});
  EXPECT_FALSE(a.ok);
  EXPECT_NE(a.json.find("missing required key onEvent"), std::string::npos) << a.json;
  // rid 7 was never handed out, and only an update that a check found gets a rid.
  a = host.call("plugin:updater|download_and_install", {{"onEvent", "__CHANNEL__:abc"}, {"rid", 7}});
  EXPECT_FALSE(a.ok);
  EXPECT_EQ(a.json, "\"resource id 7 is invalid\"") << "only an update that a check found can be installed";
}

// The file is readable only, so starting it fails with permission denied. The error is returned
// and the quit callback must not run, even after pending main-loop work is drained.
TEST(UpdaterPlugin, ARestartThatCannotStartIsReportedAndEndsNothing) {
  const auto not_executable =
      std::filesystem::temp_directory_path() / ("vorlane_not_exe_" + std::to_string(::getpid()));
  std::ofstream(not_executable) << "#!/bin/sh\n";
  std::filesystem::permissions(not_executable, std::filesystem::perms::owner_read);
  int exits = 0;
  auto failed = shell::plugins::restart_installed(not_executable, [&](int) { ++exits; });
  std::filesystem::remove(not_executable);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error(), "Failed to restart: Permission denied");
  // With FALSE the iteration does not block, and it returns false once nothing is pending. Looping
  // until then runs every queued source, so a queued quit would have fired.
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
  EXPECT_EQ(exits, 0);
}

// The restart is asked for from a worker thread; the quit has to be queued to the main context
// rather than run on the worker.
TEST(UpdaterPlugin, TheQuitAfterARestartHappensOnTheMainThread) {
  shell::set_main_thread();
  const auto main_id = std::this_thread::get_id();
  std::promise<std::thread::id> exited_on;
  auto quit = exited_on.get_future();
  // Asked from a pool thread, as the install step does.
  std::thread worker([&] {
    auto started = shell::plugins::restart_installed("/bin/true", [&](int code) {
      EXPECT_EQ(code, 0);
      exited_on.set_value(std::this_thread::get_id());
    });
    EXPECT_TRUE(started.ok()) << started.error();
  });
  worker.join();
  // Right after the worker ends, the quit must not have run yet: it was queued, not called.
  EXPECT_EQ(quit.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "quit off the main thread";
  while (quit.wait_for(std::chrono::seconds(0)) != std::future_status::ready) g_main_context_iteration(nullptr, TRUE);
  EXPECT_EQ(quit.get(), main_id);
}

}  // namespace
