// The application builder and the running application.
#include "shell/app_builder.h"

#include <unistd.h>

#include <cstdio>

#include <fmt/format.h>

#include "core/runtime/runtime.h"
#include "shell/application/gtk_app_handle.h"
#include "shell/bridge/bridge.h"
#include "shell/bridge/event_hub.h"
#include "shell/main_thread.h"
#include "shell/windows/web_context.h"
#include "shell/windows/window_registry.h"

namespace shell {

// App holds this through a unique_ptr, so moving an App keeps the Impl at one address and the raw
// pointers build() captures stay valid.
struct App::Impl {
  Impl(AppContext ctx, CallHandler handler)
      : context(std::move(ctx)),
        windows(context.window_icon),
        events(windows),
        app(windows, events),
        bridge(context, plugins, page_scripts, std::move(handler), CallServices{app, runtime}, events) {}

  // Built in declaration order: context first, since windows reads its icon and bridge keeps it;
  // reordering fields would pass uninitialised members to later constructors.
  AppContext context;
  core::Runtime runtime;
  PluginRegistry plugins;
  std::vector<std::string> page_scripts;
  detail::WindowRegistry windows;
  detail::EventHub events;
  detail::GtkAppHandle app;
  detail::Bridge bridge;
  // Set only by the plug-ins' exit callback; otherwise run() exits with 0.
  int exit_code = 0;
};

App::App(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
App::App(App&&) noexcept = default;
App& App::operator=(App&&) noexcept = default;
App::~App() = default;

void App::run() {
  gtk_main();
  // _exit skips stdio's flushing, so buffered output is written here or lost.
  std::fflush(nullptr);
  // Running tasks end with the process; nothing is joined.
  _exit(impl_->exit_code);
}

vorlane::AppHandle& App::handle() { return impl_->app; }

AppBuilder::AppBuilder() { set_main_thread(); }

AppBuilder& AppBuilder::plugin(Plugin plugin) {
  plugins_.push_back(std::move(plugin));
  return *this;
}

AppBuilder& AppBuilder::invoke_handler(CallHandler handler) {
  handler_ = std::move(handler);
  return *this;
}

core::Result<App> AppBuilder::build(AppContext context) && {
  // Marks the thread that initialises GTK as the one on_main treats as main.
  set_main_thread();
#ifndef VORLANE_AUTOMATION_BUILD
  // The UI process would listen for remote inspectors on these addresses.
  g_unsetenv("WEBKIT_INSPECTOR_SERVER");
  g_unsetenv("WEBKIT_INSPECTOR_HTTP_SERVER");
#endif
  // With only X11 allowed, a display that cannot be opened makes gtk_init_check return false
  // rather than end the process.
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return core::err("cannot open the X11 display");
  // Native questions of the pages carry this name; GLib allows setting it once per process.
  if (g_strcmp0(g_get_application_name(), context.product_name.c_str()) != 0) {
    g_set_application_name(context.product_name.c_str());
  }

  auto impl = std::make_unique<App::Impl>(std::move(context), std::move(handler_));
  auto web_context = detail::new_web_context(impl->context, impl->windows);
  if (!web_context) return core::err(web_context.error());
  impl->windows.set_web_context(*web_context);
  // Each new window gets the bridge's scripts and message handler; the second hook ends the loop
  // and leaves exit_code as it is.
  impl->windows.set_hooks(
      {[bridge = &impl->bridge](detail::Window& w) { bridge->attach(w); }, [] { gtk_main_quit(); }});

  auto exit = [impl = impl.get()](int code) {
    impl->exit_code = code;
    gtk_main_quit();
  };
  auto native_window = [windows = &impl->windows](std::string_view label) -> GtkWindow* {
    detail::Window* w = windows->find(label);
    return w != nullptr ? GTK_WINDOW(w->window) : nullptr;
  };
  // Set up in registration order, skipping plug-ins without setup; the first failure aborts
  // build() and later plug-ins are never set up.
  PluginHost host{impl->plugins, impl->app, impl->runtime, impl->context, impl->page_scripts, exit, native_window};
  for (Plugin& plugin : plugins_) {
    if (!plugin.setup) continue;
    if (auto set_up = plugin.setup(host); !set_up) {
      return core::err(fmt::format("plug-in `{}` failed to initialise: {}", plugin.name, set_up.error()));
    }
  }
  // prepare is honoured whether or not the window opens at start; the first window that fails to
  // open aborts build().
  for (const WindowConfig& window : impl->context.windows) {
    if (window.prepare) impl->windows.prepare(window.options);
    if (!window.create) continue;
    if (auto created = impl->windows.create(window.options); !created) {
      return core::err(fmt::format("window `{}`: {}", window.options.label, created.error()));
    }
  }
  return App(std::move(impl));
}

}  // namespace shell
