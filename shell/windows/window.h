// One window of the registry: its GTK window, its web view and the view's own content
// manager (the bridge's script messages name no view), with the events queued until its
// page is ready, and what waits for its page to be mounted.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "shell/api/app_handle.h"
#include "shell/windows/recovery_page.h"

namespace shell::detail {

struct Event {
  std::string name;
  std::shared_ptr<const std::string> payload;  // JSON text, shared by every window
};

class WindowRegistry;

// Where a window stands; WindowRegistry::move_to is the one place where it changes.
enum class Stage {
  WaitingForPage,  // open, off the screen until its page says it can take input (or a time-out)
  Open,            // open: on the screen, or hidden by request
  Closing,         // closed by request, off the screen: its page's last messages are on the way
  Kept,            // closed, off the screen with its page idle until its next opening; no label
};

struct Window {
  std::string label;
  std::string url;                  // the application path its page was opened on
  std::string shares_process_with;  // the label of the window whose web process it shares
  std::uint64_t id = 0;             // never reused: finds the record again from callbacks that outlive it
  WindowRegistry* owner = nullptr;
  bool reusable = false;  // closed by request, it is kept off the screen for the next opening
  vorlane::WhenPageProcessEnds when_page_process_ends = vorlane::WhenPageProcessEnds::Reload;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;  // our own reference
  gulong message_handler = 0;
  Stage stage = Stage::Open;
  bool page_ready = false;
  std::function<void()> on_closed_externally;
  std::deque<Event> pending_events;
  // Called by the bridge when the page says it is mounted (it can take input); may be empty.
  std::function<void()> page_mounted;
  bool focus_on_show = false;
  bool mounted_while_waiting = false;  // its page said so while the window waited to be shown
  guint show_fallback = 0;             // GLib source that shows it if its page never says so
  guint retire_fallback = 0;           // GLib source that ends a closing whose page never answers
  bool leaving_screen = false;         // hidden, but the X server may still show it
  std::vector<std::function<void()>> off_screen_waiters;
  ProcessEnds process_ends;         // of the web process behind its page, over the last minute
  guint unresponsive_timer = 0;     // GLib source that ends a web process silent for too long
  bool ended_unresponsive = false;  // the coming end is ours, for a process that stopped answering
  // A kept window is mapped once, unseen, until its page has drawn a frame: WebKit sets up a
  // view's drawing on its first showing, which would otherwise delay the first opening. The
  // window it shares a process with waits for that before it is first shown, so no opening
  // can be asked for while it runs.
  bool warmed_up = false;
  guint warm_up_fallback = 0;  // GLib source that ends a warm-up whose frame never comes
  gulong warm_up_draw = 0;     // the view's draw handler that ends the warm-up
};

}  // namespace shell::detail
