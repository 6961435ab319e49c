// Windows by label: built from WindowOptions, each holding one web view on our pages; a
// window may wait off the screen until its page says it is mounted.
#include "shell/detail/window_registry.h"

#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.h"
#include "shell/bridge_message.h"
#include "shell/detail/web_view.h"
#include "shell/detail/window_backdrop.h"

namespace shell::detail {

namespace {

// A window of the registry, for signal handlers that need both.
struct WindowBinding {
  WindowRegistry* registry;
  Window* window;
};

gint logical(double v) { return static_cast<gint>(std::lround(v)); }

GdkPixbuf* pixbuf_of(const Icon& icon) {
  if (icon.width <= 0 || icon.height <= 0 ||
      icon.rgba.size() != static_cast<std::size_t>(icon.width) * static_cast<std::size_t>(icon.height) * 4) {
    return nullptr;
  }
  GBytes* bytes = g_bytes_new(icon.rgba.data(), icon.rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, icon.width, icon.height, icon.width * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  // A new document has no bridge until its script says so; its events wait.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  static_cast<Window*>(data)->page_ready = false;
  // The new document's "ready" may have arrived before this signal: ask it to say so again.
  static constexpr const char* kAnnounceAgain =
      "if (window.__VORLANE__) window.webkit.messageHandlers.vorlane.postMessage(JSON.stringify({cmd: '__ready__'}));";
  webkit_web_view_evaluate_javascript(view, kAnnounceAgain, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
}

// In GTK's default group a modal dialog of one window would take the input of all of them
// (a question on `main` would swallow the overlay's drag and Escape).
void give_own_group(GtkWindow* window) {
  GtkWindowGroup* group = gtk_window_group_new();
  gtk_window_group_add_window(group, window);
  g_object_unref(group);  // the window holds it
}

void stop_waiting_for_page(Window& w) {
  w.show_on_mount = false;
  if (w.show_fallback != 0) g_source_remove(std::exchange(w.show_fallback, 0u));
}

void on_view_close(WebKitWebView*, gpointer data) { gtk_widget_destroy(static_cast<Window*>(data)->window); }

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED: return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT: return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API: return "was terminated";
  }
  return "ended";
}

// A window closed after its page's process ended; the same label may name a new window by then.
struct PendingClose {
  WindowRegistry* registry;
  std::string label;
  WebKitWebView* view;  // our reference: no other view can take its address meanwhile
};

gboolean close_after_process_end(gpointer data) {
  std::unique_ptr<PendingClose> pending(static_cast<PendingClose*>(data));
  Window* w = pending->registry->find(pending->label);
  if (w != nullptr && w->view == pending->view) gtk_widget_destroy(w->window);
  g_object_unref(pending->view);
  return G_SOURCE_REMOVE;
}

// Without this the window keeps its last frame and nothing in it answers any more.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  const auto* binding = static_cast<const WindowBinding*>(data);
  Window* w = binding->window;
  const bool reload = w->when_page_process_ends == vorlane::WhenPageProcessEnds::LoadStartPage;
  vorlane::log::warn("vorlane_shell",
                     fmt::format("the web process of window `{}` {}: {}", w->label, termination_text(reason),
                                 reload ? "loading its start page again" : "closing the window"));
  // Events wait for the new page's bridge instead of going to the dead one.
  w->page_ready = false;
  if (reload) {
    webkit_web_view_load_uri(view, w->start_url.c_str());
    return;
  }
  // WebKit goes on using the view once this signal returns: destroyed here, the process
  // would crash.
  gtk_widget_hide(w->window);
  g_idle_add(close_after_process_end,
             new PendingClose{binding->registry, w->label, WEBKIT_WEB_VIEW(g_object_ref(view))});
}

void apply_options(GtkWindow* window, const vorlane::WindowOptions& o) {
  gtk_window_set_title(window, o.title.c_str());
  gtk_window_set_default_size(window, logical(o.width), logical(o.height));
  if (o.min_width || o.min_height) {
    GdkGeometry geometry{};
    geometry.min_width = logical(o.min_width.value_or(0));
    geometry.min_height = logical(o.min_height.value_or(0));
    gtk_window_set_geometry_hints(window, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  }
  if (o.x && o.y) gtk_window_move(window, logical(*o.x), logical(*o.y));
  gtk_window_set_decorated(window, o.decorations);
  gtk_window_set_resizable(window, o.resizable);
  gtk_window_set_keep_above(window, o.always_on_top);
  gtk_window_set_skip_taskbar_hint(window, o.skip_taskbar);
  gtk_window_set_skip_pager_hint(window, o.skip_taskbar);
  gtk_window_set_focus_on_map(window, o.focused);
  if (o.transparent) {
    GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)));
    if (rgba != nullptr) gtk_widget_set_visual(GTK_WIDGET(window), rgba);
    gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
  }
}

}  // namespace

WindowRegistry::WindowRegistry(const Icon& icon) : icon_(pixbuf_of(icon)) {}

vorlane::Result<void> WindowRegistry::create(const vorlane::WindowOptions& options) {
  if (options.label.empty()) return vorlane::err("a window needs a label");
  if (windows_.contains(options.label)) {
    return vorlane::err("a window with label `" + options.label + "` already exists");
  }
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->label = options.label;
  w->on_closed_externally = options.on_closed_externally;
  w->start_url = app_url(options.url);
  w->when_page_process_ends = options.when_page_process_ends;
  w->content = webkit_user_content_manager_new();
  if (hooks_.attach_content) hooks_.attach_content(*w);
  Window* related = options.share_process_with.empty() ? nullptr : find(options.share_process_with);
  w->view = new_web_view(web_context_, w->content, options.transparent, related ? related->view : nullptr);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  w->process_end_handler = g_signal_connect_data(
      w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), new WindowBinding{this, w},
      [](gpointer data, GClosure*) { delete static_cast<WindowBinding*>(data); }, GConnectFlags{});

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  give_own_group(GTK_WINDOW(w->window));
  apply_options(GTK_WINDOW(w->window), options);
  if (icon_ != nullptr) gtk_window_set_icon(GTK_WINDOW(w->window), icon_);
  if (options.backdrop) draw_behind_page(w->window, *options.backdrop);
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect_data(
      w->window, "destroy", G_CALLBACK(on_destroy), new WindowBinding{this, w},
      [](gpointer data, GClosure*) { delete static_cast<WindowBinding*>(data); }, GConnectFlags{});
  windows_.emplace(w->label, std::move(owned));

  webkit_web_view_load_uri(w->view, w->start_url.c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  w->focus_on_show = options.focused;
  if (options.visible && options.show_when_page_mounted) {
    w->show_on_mount = true;
    w->page_mounted = [this, w] {
      if (w->show_on_mount) show_now(*w);
    };
    w->show_fallback = g_timeout_add(static_cast<guint>(options.show_when_page_mounted->count()), on_show_fallback, w);
    // Realized but not mapped: the view gets its size, so the page lays out as it will be seen.
    gtk_widget_realize(w->window);
  } else if (options.visible) {
    show_now(*w);
  }
  return {};
}

void WindowRegistry::show_now(Window& w) {
  stop_waiting_for_page(w);
  gtk_widget_show(w.window);
  if (w.focus_on_show) gtk_window_present(GTK_WINDOW(w.window));
}

gboolean WindowRegistry::on_show_fallback(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->show_fallback = 0;  // this source ends with the call
  w->page_mounted();
  return G_SOURCE_REMOVE;
}

Window* WindowRegistry::find(std::string_view label) {
  const auto it = windows_.find(label);
  return it == windows_.end() ? nullptr : it->second.get();
}

void WindowRegistry::for_each(const std::function<void(Window&)>& fn) {
  for (auto& [label, window] : windows_) fn(*window);
}

void WindowRegistry::close(std::string_view label) {
  if (Window* w = find(label)) {
    w->closing_on_request = true;
    gtk_widget_destroy(w->window);
  }
}

namespace {

// Where a window stood before it was hidden: a window manager places a re-mapped window anew.
struct Placement {
  gint x, y, width, height;
};

constexpr const char* kPlacementKey = "vorlane-placement-before-hide";

}  // namespace

void WindowRegistry::hide(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return;
  stop_waiting_for_page(*w);  // a hidden window stays hidden when its page is mounted later
  GtkWindow* window = GTK_WINDOW(w->window);
  if (gtk_widget_get_visible(w->window)) {
    auto* placement = new Placement{};
    gtk_window_get_position(window, &placement->x, &placement->y);
    gtk_window_get_size(window, &placement->width, &placement->height);
    g_object_set_data_full(G_OBJECT(window), kPlacementKey, placement,
                           [](gpointer p) { delete static_cast<Placement*>(p); });
  }
  gtk_widget_hide(w->window);
}

void WindowRegistry::show(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return;
  stop_waiting_for_page(*w);
  GtkWindow* window = GTK_WINDOW(w->window);
  if (auto* placement = static_cast<Placement*>(g_object_get_data(G_OBJECT(window), kPlacementKey));
      placement != nullptr && !gtk_widget_get_visible(w->window)) {
    // A maximized window GTK maps maximized again by itself.
    gtk_window_move(window, placement->x, placement->y);
    gtk_window_resize(window, placement->width, placement->height);
  }
  gtk_widget_show(w->window);
}

void WindowRegistry::focus(std::string_view label) {
  if (Window* w = find(label)) {
    gtk_window_present(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

void WindowRegistry::on_destroy(GtkWidget*, gpointer data) {
  auto* binding = static_cast<WindowBinding*>(data);
  binding->registry->forget(binding->window);
}

void WindowRegistry::forget(Window* window) {
  // The view may outlive this record (pending script calls hold it): cut our handlers.
  g_signal_handlers_disconnect_by_data(window->view, window);
  g_signal_handler_disconnect(window->view, window->process_end_handler);
  if (window->message_handler != 0) g_signal_handler_disconnect(window->content, window->message_handler);
  g_object_unref(window->content);
  stop_waiting_for_page(*window);
  std::function<void()> closed_externally;
  if (!window->closing_on_request) closed_externally = std::move(window->on_closed_externally);
  windows_.erase(window->label);
  // After the erase, so that the callback already sees the window gone.
  if (closed_externally) closed_externally();
  if (windows_.empty() && hooks_.last_window_closed) hooks_.last_window_closed();
}

}  // namespace shell::detail
