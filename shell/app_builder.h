// Builds and runs the application: plug-ins, shared state and the command handler are
// registered first, then build() opens the configured windows and run() owns the main
// thread until the last window is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "shell/app_context.h"
#include "shell/plugin.h"
#include "src/lib/command.h"
#include "src/lib/command_context.h"
#include "src/lib/result.h"

namespace shell {

// Answers a page call that is not a plug-in command. False: no such command.
using CommandHandler = std::function<bool(vorlane::Call call, const vorlane::CommandContext& ctx)>;

class App {
 public:
  App(App&&) noexcept;
  App& operator=(App&&) noexcept;
  ~App();

  // Runs the event loop; when the last window has been destroyed the process ends with
  // the loop's code, without waiting for running tasks.
  [[noreturn]] void run();

  // The application's handle on its windows, events and clipboard; any thread.
  vorlane::AppHandle& handle();

  struct Impl;

 private:
  friend class AppBuilder;
  explicit App(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

class AppBuilder {
 public:
  AppBuilder();

  AppBuilder& plugin(Plugin plugin);
  AppBuilder& manage(std::shared_ptr<vorlane::ManagedServerState> state);
  AppBuilder& invoke_handler(CommandHandler handler);

  // Starts GTK (X11 only), the runtime and the web context, sets the plug-ins up in
  // registration order and opens the configured windows. Error: the cause's text.
  vorlane::Result<App> build(AppContext context) &&;

 private:
  std::vector<Plugin> plugins_;
  std::shared_ptr<vorlane::ManagedServerState> state_;
  CommandHandler handler_;
};

}  // namespace shell
