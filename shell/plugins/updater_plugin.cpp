/*
 * Registers the updater plug-in's two page commands and the restart that follows an installation.
 * At setup it reads the "updater" settings and the package version. It then builds an
 * UpdaterEnvironment with this program's own path and, when that path is known, a restart
 * callback, and creates one shared Updater. Each command checks its arguments at once, then spawns
 * a coroutine that awaits the Updater and answers through the Reply. restart_installed starts the
 * new executable through start_and_wait and only after that posts exit(0) to the main thread.
 */
#include "shell/plugins/updater_plugin.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>

#include "core/call/args.h"
#include "core/json/json_value.h"
#include "core/json/json_writer.h"
#include "core/runtime/runtime.h"
#include "shell/app_context.h"
#include "shell/main_thread.h"
#include "shell/plugins/process_plugin.h"
#include "shell/updater/handover.h"
#include "shell/updater/own_executable.h"

namespace shell::plugins {

namespace {

using core::Payload;
using Reply = std::shared_ptr<core::Responder>;

// read_channel accepts only values with this upper-case prefix and rewrites it to lower case for
// emitting: "__CHANNEL__:7" becomes "__channel__:7".
constexpr std::string_view kChannelPrefix = "__CHANNEL__:";

// Starts the freshly installed executable with this process's arguments and waits until
// it runs. /proc/self/exe names the replaced file by now, so the path saved at start is used.
core::Result<void> start_installed(const std::filesystem::path& executable) {
  // /proc/self/cmdline holds the arguments separated by NUL bytes; the whole file is read into one
  // string and handed to split_command_line.
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  auto args = split_command_line(std::string(std::istreambuf_iterator<char>(in), {}));
  return updater::start_and_wait(executable, args);
}

}  // namespace

core::Result<void> restart_installed(const std::filesystem::path& executable, std::function<void(int)> exit) {
  // When the start fails, the error is returned before anything is posted, so the application
  // keeps running.
  if (auto started = start_installed(executable); !started) return started;
  // The loop may only be ended from the main thread.
  shell::on_main([exit = std::move(exit)] { exit(0); });
  // Success is returned while exit is still queued on the main thread, so the caller runs on
  // briefly before the loop ends.
  return {};
}

namespace {

core::Result<std::string> read_channel(const Payload& args) {
  auto channel = core::read_arg(args, "download_and_install", "onEvent", core::read_string);
  if (!channel) return channel;
  if (!channel->starts_with(kChannelPrefix)) {
    return core::err(core::invalid_args_text("onEvent", "download_and_install", "invalid channel value"));
  }
  return "__channel__:" + channel->substr(kChannelPrefix.size());
}

}  // namespace

core::Result<updater::UpdaterSettings> read_updater_settings(const nlohmann::json& settings) {
  updater::UpdaterSettings s;
  // A non-object, including the null passed when the configuration has no "updater" entry, yields
  // the default settings.
  if (!settings.is_object()) return s;
  if (auto it = settings.find("endpoints"); it != settings.end() && it->is_array()) {
    for (const auto& e : *it) {
      // A single non-text element fails the whole read rather than being skipped.
      if (!e.is_string()) return core::err(std::string("updater endpoints must be texts"));
      s.endpoints.push_back(e.get<std::string>());
    }
  }
  if (auto it = settings.find("pubkey"); it != settings.end() && it->is_string()) s.pubkey = it->get<std::string>();
  if (auto it = settings.find("windows"); it != settings.end() && it->is_object()) {
    s.install_mode = it->value("installMode", s.install_mode);
  }
  return s;
}

Plugin updater_plugin() {
  return {
      "updater", [](PluginHost& host) -> core::Result<void> {
        auto it = host.context.plugin_settings.find("updater");
        // A missing entry is passed as a null JSON value, which read_updater_settings turns into
        // defaults.
        auto settings = read_updater_settings(it == host.context.plugin_settings.end() ? nlohmann::json() : *it);
        if (!settings) return core::err(settings.error());
        auto current = updater::SemVer::parse(host.context.package.version);
        // A package version that SemVer cannot parse stops the plug-in's setup, so neither command
        // is registered.
        if (!current) return core::err(current.error());

        updater::UpdaterEnvironment env;
        env.executable = updater::own_executable();
        env.http.user_agent = "vorlane-updater/" + host.context.package.version;
        // restart is set only when the own executable path is known. It captures that path now,
        // because /proc/self/exe names the replaced file after installation.
        if (env.executable) {
          env.restart = [exit = host.exit, executable = *env.executable] {
            return restart_installed(executable, exit);
          };
        }
        auto work = std::make_shared<updater::Updater>(std::move(*settings), std::move(*current), std::move(env));
        core::Runtime* runtime = &host.runtime;
        vorlane::AppHandle* app = &host.app;

        host.commands.add("plugin:updater|check", [work, runtime](std::string_view, const Payload&, Reply r) {
          // The coroutine lambda takes its values as parameters rather than captures. The lambda
          // object is a temporary that is gone after this call, whereas parameters are copied into
          // the coroutine frame. That keeps the Updater and the Reply alive until the check
          // finishes.
          runtime->spawn([](std::shared_ptr<updater::Updater> work, core::Runtime* runtime,
                            Reply r) -> boost::asio::awaitable<void> {
            auto pending = work->check(*runtime);
            auto answer = co_await std::move(pending);
            if (answer) {
              r->resolve(std::move(*answer));
            } else {
              r->reject(core::json_string(answer.error()));
            }
          }(work, runtime, std::move(r)));
        });

        host.commands.add("plugin:updater|download_and_install", [work, runtime, app](std::string_view,
                                                                                      const Payload& args, Reply r) {
          auto channel = read_channel(args);
          // Argument errors are rejected at once, before any work is spawned.
          if (!channel) return r->reject(core::json_string(channel.error()));
          // rid is read as a u32 and widened to the coroutine's std::uint64_t parameter.
          auto rid = core::read_arg(args, "download_and_install", "rid", core::read_u32);
          if (!rid) return r->reject(core::json_string(rid.error()));
          runtime->spawn([](std::shared_ptr<updater::Updater> work, core::Runtime* runtime, vorlane::AppHandle* app,
                            std::string channel, std::uint64_t rid, Reply r) -> boost::asio::awaitable<void> {
            // Each progress message from the Updater is emitted to the pages on the rewritten
            // channel name.
            auto emit = [app, channel](std::string message) { app->emit(channel, std::move(message)); };
            auto pending = work->download_and_install(*runtime, rid, std::move(emit));
            auto done = co_await std::move(pending);
            // A successful installation restarts the application: no answer follows.
            if (!done) r->reject(core::json_string(done.error()));
          }(work, runtime, app, std::move(*channel), *rid, std::move(r)));
        });
        return {};
      }};
}

}  // namespace shell::plugins
