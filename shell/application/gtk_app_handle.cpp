// AppHandle over GTK. Waiting for the main thread keeps a caller's steps in order
// (hide the window, then open the overlay).
#include "shell/application/gtk_app_handle.h"

#include <future>
#include <memory>

#include "shell/main_thread.h"

namespace shell::detail {

bool GtkAppHandle::has_window(std::string_view label) {
  return on_main_wait([&] { return windows_.find(label) != nullptr; });
}

void GtkAppHandle::close_window(std::string_view label) {
  on_main_wait([&] { windows_.close(label); });
}

void GtkAppHandle::hide_window(std::string_view label) {
  on_main_wait([&] { windows_.hide(label); });
}

void GtkAppHandle::wait_until_off_screen(std::string_view label) {
  // On the main thread itself nothing can be waited for.
  if (is_main_thread()) return;
  auto off_screen = std::make_shared<std::promise<void>>();
  std::future<void> done = off_screen->get_future();
  on_main_wait([&] { windows_.when_off_screen(label, [off_screen] { off_screen->set_value(); }); });
  done.wait();
}

void GtkAppHandle::show_window(std::string_view label) {
  on_main_wait([&] { windows_.show(label); });
}

void GtkAppHandle::focus_window(std::string_view label) {
  on_main_wait([&] { windows_.focus(label); });
}

core::Result<void> GtkAppHandle::create_window(const vorlane::WindowOptions& options) {
  return on_main_wait([&] { return windows_.create(options); });
}

void GtkAppHandle::emit(std::string_view event, std::string payload_json) {
  events_.emit(std::string(event), std::move(payload_json));
}

core::Result<void> GtkAppHandle::write_clipboard_text(const std::string& text) {
  return on_main_wait([&]() -> core::Result<void> {
    GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    if (clipboard == nullptr) return core::err("no clipboard");
    gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
    // Hands the text to a clipboard manager, if one runs, so it outlives the process.
    gtk_clipboard_store(clipboard);
    return {};
  });
}

bool GtkAppHandle::screen_is_composited() {
  return on_main_wait([] { return gdk_screen_is_composited(gdk_screen_get_default()) != FALSE; });
}

}  // namespace shell::detail
