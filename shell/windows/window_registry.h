// The windows by label, and the closed ones kept for reuse. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/api/app_handle.h"
#include "shell/app_context.h"
#include "shell/windows/window.h"

namespace shell::detail {

class WindowRegistry {
 public:
  struct Hooks {
    std::function<void(Window&)> attach_content;  // fills window.content before the view exists
    std::function<void()> last_window_closed;
  };

  explicit WindowRegistry(const Icon& icon);
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  void set_web_context(WebKitWebContext* web_context) { web_context_ = web_context; }

  // Error: the cause's text.
  core::Result<void> create(const vorlane::WindowOptions& options);
  // A reusable window built off the screen and kept beside the window it shares a process
  // with (again after that one reloads, while none is kept); that window's first showing
  // waits until the spare has been drawn once, unseen.
  void prepare(vorlane::WindowOptions options);
  // Open windows only: closed and kept ones have no label for anyone.
  Window* find(std::string_view label);
  void for_each(const std::function<void(Window&)>& fn);

  // Off the screen at once; the page's last messages are read before it is destroyed or kept.
  void close(std::string_view label);
  void hide(std::string_view label);
  // Runs fn once the hidden window is unmapped and what lay below has been drawn again; at
  // once when it is missing or not leaving the screen.
  void when_off_screen(std::string_view label, std::function<void()> fn);
  void show(std::string_view label);
  void focus(std::string_view label);

 private:
  using Owned = std::unique_ptr<Window>;

  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_show_fallback(gpointer data);
  static void on_page_loaded(WebKitWebView* view, WebKitLoadEvent event, gpointer data);
  static void on_session_ended(GObject* source, GAsyncResult* result, gpointer data);
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data);
  static void on_responsiveness_changed(GObject* view, GParamSpec* spec, gpointer data);
  void start_unresponsive_timer(Window& window);
  void end_unresponsive(std::uint64_t id);
  static void on_warm_up_drawn(GObject* source, GAsyncResult* result, gpointer data);
  void warm_up(Window& window);
  void end_warm_up(Window& window);
  // A new window at its first stage: Open (presented next) or Kept (its page held until an
  // opening begins its session).
  Owned new_window(const vorlane::WindowOptions& options, Stage first);
  void move_to(Window& window, Stage next);
  void present(Window& window, const vorlane::WindowOptions& options);
  void adopt(Window& window, const vorlane::WindowOptions& options);
  Window* find_kept(const vorlane::WindowOptions& options);
  void build_spares_for(const Window& related);
  void finish_closing(std::uint64_t id, bool page_answered);
  void left_screen(std::uint64_t id);
  void show_now(Window& window);
  void show_once_ready(Window& window);
  // A spare sharing this window's process that has not yet been drawn once, unseen.
  bool spare_not_drawn_for(const Window& related) const;
  Window* find_by_id(std::uint64_t id);  // at any stage
  bool any_not_kept() const;
  void forget(Window* window);

  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  Hooks hooks_;
  std::uint64_t next_id_ = 1;
  std::vector<Owned> windows_;                  // at every stage; an open label names one window at most
  std::vector<vorlane::WindowOptions> spares_;  // reusable windows to build before their first opening
};

}  // namespace shell::detail
