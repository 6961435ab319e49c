// One open window of the registry: its GTK window, its web view and the view's own
// content manager (the bridge's script messages name no view), with the events queued
// until its page is ready, and what waits for its page to be mounted.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <deque>
#include <functional>
#include <memory>
#include <string>

#include "shell/api/app_handle.h"

namespace shell::detail {

struct Event {
  std::string name;
  std::shared_ptr<const std::string> payload;  // JSON text, shared by every window
};

struct Window {
  std::string label;
  std::string start_url;  // app:// address of its page
  vorlane::WhenPageProcessEnds when_page_process_ends = vorlane::WhenPageProcessEnds::LoadStartPage;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our own reference
  gulong message_handler = 0;
  gulong process_end_handler = 0;  // on the view
  bool page_ready = false;
  bool closing_on_request = false;
  std::function<void()> on_closed_externally;
  std::deque<Event> pending_events;
  // Called by the bridge when the page says it is mounted (it can take input); may be empty.
  std::function<void()> page_mounted;
  bool show_on_mount = false;  // still off the screen, waiting for its page
  bool focus_on_show = false;
  guint show_fallback = 0;  // GLib source that shows it if its page never says so
};

}  // namespace shell::detail
