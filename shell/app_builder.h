// Builds and runs the application: plug-ins and the call handler are registered first,
// then build() opens the configured windows and run() owns the main thread until the last
// window is gone.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/call/call.h"
#include "core/result.h"
#include "shell/app_context.h"
#include "shell/plugin.h"

namespace core {
class Runtime;
}

namespace shell {

// What the shell lends the call handler with every call: its handle on windows, events
// and the clipboard, and the runtime that tasks run on. Both live as long as the App.
struct CallServices {
  vorlane::AppHandle& app;
  core::Runtime& runtime;
};

// Answers a page call that is not a plug-in command, on the main thread. False: no such
// command. The application binds its own state into the handler.
using CallHandler = std::function<bool(core::Call call, const CallServices& services)>;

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
  // Kept, with whatever it holds, as long as the App.
  AppBuilder& invoke_handler(CallHandler handler);

  // Starts GTK (X11 only), the runtime and the web context, sets the plug-ins up in
  // registration order and opens the configured windows. Error: the cause's text.
  core::Result<App> build(AppContext context) &&;

 private:
  std::vector<Plugin> plugins_;
  CallHandler handler_;
};

}  // namespace shell
