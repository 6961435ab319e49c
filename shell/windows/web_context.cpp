// The shared web context with its data under $XDG_STATE_HOME/<identifier>/webview.
#include "shell/windows/web_context.h"

#include <string>

#include "platform/folders/folders.h"

namespace shell::detail {

namespace {

// Nothing of ours downloads; a context-menu "download" must not write files.
void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer) { webkit_download_cancel(download); }

#ifdef VORLANE_AUTOMATION_BUILD
// What a WebDriver session is told and which window it drives.
struct AutomationTarget {
  WindowRegistry* windows;
  std::string window_label;
  std::string application_name;
};

// The first window the application opens at start.
std::string first_window_label(const AppContext& context) {
  // Takes the first window with create set, in the order of context.windows; the label is empty
  // when none has it.
  for (const WindowConfig& window : context.windows) {
    if (window.create) return window.options.label;
  }
  return {};
}

// Looks the label up on every session, so it returns the view of whichever open window carries it
// then, or null when none does.
WebKitWebView* on_create_web_view(WebKitAutomationSession*, gpointer data) {
  const auto* target = static_cast<const AutomationTarget*>(data);
  Window* window = target->windows->find(target->window_label);
  return window == nullptr ? nullptr : window->view;
}

// Every session is named after the product and shares the same target, whose lifetime is tied to
// this handler rather than to the session.
void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  const auto* target = static_cast<const AutomationTarget*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, target->application_name.c_str());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_create_web_view), data);
}
#endif

}  // namespace

// Fails before building anything when either folder is unknown. With identifier "x" and a state
// home of /s, the data goes under /s/x/webview; caches go under the same relative path in the
// cache home.
core::Result<WebKitWebContext*> new_web_context(const AppContext& context, WindowRegistry& windows) {
  auto state = platform::folders::state_home();
  if (!state) return core::err("no folder for web-view data: " + state.error());
  auto cache = platform::folders::cache_home();
  if (!cache) return core::err("no folder for web-view caches: " + cache.error());
  const std::string data_dir = (*state / context.identifier / "webview").string();
  const std::string cache_dir = (*cache / context.identifier / "webview").string();

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new("base-data-directory", data_dir.c_str(),
                                                                   "base-cache-directory", cache_dir.c_str(), nullptr);
  WebKitWebContext* web_context = webkit_web_context_new_with_website_data_manager(data);
  // The context keeps its own reference to the data manager, so ours is dropped here.
  g_object_unref(data);
  register_app_scheme(web_context, context.assets);
  g_signal_connect(web_context, "download-started", G_CALLBACK(on_download_started), nullptr);

#ifdef VORLANE_AUTOMATION_BUILD
  webkit_web_context_set_automation_allowed(web_context, TRUE);
  // The label is fixed once, here, at context creation. The target is freed by the destroy notify
  // when the handler is disconnected.
  auto* target = new AutomationTarget{&windows, first_window_label(context), context.product_name};
  g_signal_connect_data(
      web_context, "automation-started", G_CALLBACK(on_automation_started), target,
      [](gpointer data, GClosure*) { delete static_cast<AutomationTarget*>(data); }, GConnectFlags{});
#else
  (void)windows;
#endif
  return web_context;
}

}  // namespace shell::detail
