// The open windows by label. Main thread only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/api/app_handle.h"
#include "shell/app_context.h"
#include "shell/detail/window.h"

namespace shell::detail {

// Windows are held as unique_ptr in a map ordered with std::less<>, so lookups by string_view need
// no temporary string, and a Window keeps its address while other entries come and go.
class WindowRegistry {
 public:
  struct Hooks {
    // Runs before the view exists, so this hook must set window.content for the view to use.
    std::function<void(Window&)> attach_content;  // fills window.content before the view exists
    std::function<void()> last_window_closed;
  };

  explicit WindowRegistry(const Icon& icon);
  WindowRegistry(const WindowRegistry&) = delete;
  WindowRegistry& operator=(const WindowRegistry&) = delete;

  void set_hooks(Hooks hooks) { hooks_ = std::move(hooks); }
  void set_web_context(WebKitWebContext* web_context) { web_context_ = web_context; }

  // Error: the cause's text.
  vorlane::Result<void> create(const vorlane::WindowOptions& options);
  Window* find(std::string_view label);
  void for_each(const std::function<void(Window&)>& fn);

  void close(std::string_view label);
  void hide(std::string_view label);
  void show(std::string_view label);
  void focus(std::string_view label);

 private:
  static void on_destroy(GtkWidget* widget, gpointer data);
  static gboolean on_show_fallback(gpointer data);
  void show_now(Window& window);
  void forget(Window* window);

  WebKitWebContext* web_context_ = nullptr;
  GdkPixbuf* icon_ = nullptr;
  Hooks hooks_;
  // Keyed by label; each label maps to at most one window.
  std::map<std::string, std::unique_ptr<Window>, std::less<>> windows_;
};

}  // namespace shell::detail
