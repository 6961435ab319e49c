// Windows by label: built from WindowOptions, each holding one web view on our pages; a
// window may wait off the screen until its page says it is mounted, and a reusable one is
// kept off the screen between its openings, its page loaded and idle.
#include "shell/windows/window_registry.h"

#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.h"
#include "shell/bridge_message.h"
#include "shell/windows/web_view.h"
#include "shell/windows/window_backdrop.h"
#include "shell/windows/window_unmap.h"

namespace shell::detail {

namespace {

struct DestroyBinding {
  WindowRegistry* registry;
  Window* window;
};

// A closing window found again by id: the record may be gone when the answer comes.
struct ClosingRef {
  WindowRegistry* registry;
  std::uint64_t id;
};

// A page that never answers its session's end (hung, or stopped in a dialog) is not waited for.
constexpr guint kCloseFallbackMs = 2000;
// How long a web process may stay unresponsive (as WebKit judges it) before it is ended and
// its page recovered as after a crash.
constexpr guint kUnresponsiveLimitS = 10;

// How long a kept window's first showing may wait for its page's frame.
constexpr guint kWarmUpFallbackMs = 3000;
// Answers once the page has drawn a frame on the screen: animation frames run only then.
constexpr const char* kTwoFramesBody =
    "return new Promise(done => requestAnimationFrame(() => requestAnimationFrame(() => done(true))));";

// The page's session, seen by pages through window.__VORLANE__.session (bootstrap script).
constexpr const char* kBeginSessionBody = "window.__VORLANE__.setSession(true);";
constexpr const char* kEndSessionBody = "window.__VORLANE__.setSession(false);";
// Runs at document start after the bootstrap script: the page waits for its first session.
constexpr const char* kHeldScript = "if (window.__VORLANE__) window.__VORLANE__.setSession(false);";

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

void cancel_show_fallback(Window& w) {
  if (w.show_fallback != 0) g_source_remove(std::exchange(w.show_fallback, 0u));
}

bool is_open(const Window& w) { return w.stage == Stage::WaitingForPage || w.stage == Stage::Open; }

// A spare is built and kept beside the window whose web process it shares.
bool is_spare_of(const vorlane::WindowOptions& spare, const Window& related) {
  return spare.share_process_with == related.label && spare.keep_for_reuse;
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

// A window kept between openings has no label.
std::string window_name(const Window& w) { return w.label.empty() ? "kept for its next opening" : "`" + w.label + "`"; }

void stop_unresponsive_timer(Window& w) {
  if (w.unresponsive_timer != 0) g_source_remove(std::exchange(w.unresponsive_timer, 0u));
}

// The address of what the page shows now (the route it went to after it was opened), so a
// new page starts where the user was; the opening address when that is not one of ours.
std::string current_address(const Window& w) {
  const char* uri = webkit_web_view_get_uri(w.view);
  if (uri != nullptr && is_app_origin(uri)) return uri;
  return app_url(w.url);
}

void set_session(Window& w, bool live, GAsyncReadyCallback done, gpointer data) {
  webkit_web_view_call_async_javascript_function(w.view, live ? kBeginSessionBody : kEndSessionBody, -1, nullptr,
                                                 nullptr, nullptr, nullptr, done, data);
}

void ignore_answer(GObject* source, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) g_error_free(error);
}

// Raises and focuses the window as of now. GTK would stamp the request with the time of the
// last input event, and the X server ignores a focus request older than its last change of
// focus, which hiding the window that had it (main, when a selection begins) makes later.
void present_now(GtkWindow* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(GTK_WIDGET(window));
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) {
    gtk_window_present_with_time(window, gdk_x11_get_server_time(gdk_window));
  } else {
    gtk_window_present(window);
  }
}

// What may change from one opening of a window to the next.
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
}

// Before the window is realized.
void make_transparent(GtkWindow* window) {
  GdkVisual* rgba = gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window)));
  if (rgba != nullptr) gtk_widget_set_visual(GTK_WIDGET(window), rgba);
  gtk_widget_set_app_paintable(GTK_WIDGET(window), TRUE);
}

void add_user_script(WebKitUserContentManager* content, const char* source) {
  WebKitUserScript* script = webkit_user_script_new(source, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, script);
  webkit_user_script_unref(script);
}

// Unseen, the window shows one pixel of its top-left corner and takes no input: X then counts
// it as visible, which WebKit needs before it draws (a window off the screen is obscured).
void set_unseen(GtkWidget* window, bool unseen) {
  if (unseen) {
    const cairo_rectangle_int_t corner{0, 0, 1, 1};
    cairo_region_t* shape = cairo_region_create_rectangle(&corner);
    gtk_widget_shape_combine_region(window, shape);
    cairo_region_destroy(shape);
    cairo_region_t* none = cairo_region_create();
    gtk_widget_input_shape_combine_region(window, none);
    cairo_region_destroy(none);
  } else {
    gtk_widget_shape_combine_region(window, nullptr);
    gtk_widget_input_shape_combine_region(window, nullptr);
  }
  gtk_window_set_accept_focus(GTK_WINDOW(window), !unseen);
}

// Where the kept window will open: the monitor's overlay; drawing set up at another size would
// be set up again at the first opening.
void cover_primary_monitor(GtkWindow* window) {
  GdkDisplay* display = gtk_widget_get_display(GTK_WIDGET(window));
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (monitor == nullptr) monitor = gdk_display_get_monitor(display, 0);
  if (monitor == nullptr) return;
  GdkRectangle area{};
  gdk_monitor_get_geometry(monitor, &area);
  gtk_window_move(window, area.x, area.y);
  gtk_window_resize(window, area.width, area.height);
}

}  // namespace

WindowRegistry::WindowRegistry(const Icon& icon) : icon_(pixbuf_of(icon)) {}

WindowRegistry::Owned WindowRegistry::new_window(const vorlane::WindowOptions& options, Stage first) {
  const bool held = first == Stage::Kept;
  auto owned = std::make_unique<Window>();
  Window* w = owned.get();
  w->stage = first;
  w->id = next_id_++;
  w->owner = this;
  w->label = held ? std::string() : options.label;
  w->url = options.url;
  w->shares_process_with = options.share_process_with;
  w->reusable = options.keep_for_reuse;
  w->when_page_process_ends = options.when_page_process_ends;
  w->on_closed_externally = held ? nullptr : options.on_closed_externally;
  w->content = webkit_user_content_manager_new();
  if (hooks_.attach_content) hooks_.attach_content(*w);
  if (held) add_user_script(w->content, kHeldScript);
  Window* related = options.share_process_with.empty() ? nullptr : find(options.share_process_with);
  w->view = new_web_view(web_context_, w->content, options.transparent, related ? related->view : nullptr);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_load_changed), w);
  g_signal_connect(w->view, "load-changed", G_CALLBACK(on_page_loaded), w);
  g_signal_connect(w->view, "close", G_CALLBACK(on_view_close), w);
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), w);
  g_signal_connect(w->view, "notify::is-web-process-responsive", G_CALLBACK(on_responsiveness_changed), w);

  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  give_own_group(GTK_WINDOW(w->window));
  if (options.transparent) make_transparent(GTK_WINDOW(w->window));
  apply_options(GTK_WINDOW(w->window), options);
  if (icon_ != nullptr) gtk_window_set_icon(GTK_WINDOW(w->window), icon_);
  if (options.backdrop) set_backdrop(w->window, options.backdrop.get());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  g_signal_connect_data(
      w->window, "destroy", G_CALLBACK(on_destroy), new DestroyBinding{this, w},
      [](gpointer data, GClosure*) { delete static_cast<DestroyBinding*>(data); }, GConnectFlags{});
  webkit_web_view_load_uri(w->view, app_url(options.url).c_str());
  gtk_widget_show(GTK_WIDGET(w->view));
  return owned;
}

core::Result<void> WindowRegistry::create(const vorlane::WindowOptions& options) {
  if (options.label.empty()) return core::err("a window needs a label");
  if (find(options.label) != nullptr) {
    return core::err("a window with label `" + options.label + "` already exists");
  }
  if (options.keep_for_reuse) {
    if (Window* kept = find_kept(options)) {
      adopt(*kept, options);
      return {};
    }
  }
  Window& w = *windows_.emplace_back(new_window(options, Stage::Open));
  present(w, options);
  return {};
}

void WindowRegistry::present(Window& w, const vorlane::WindowOptions& options) {
  w.focus_on_show = options.focused;
  if (options.visible && options.show_when_page_mounted) {
    move_to(w, Stage::WaitingForPage);
    w.page_mounted = [this, window = &w] {
      window->mounted_while_waiting = true;
      show_once_ready(*window);
    };
    w.show_fallback = g_timeout_add(static_cast<guint>(options.show_when_page_mounted->count()), on_show_fallback, &w);
    // Realized but not mapped: the view gets its size, so the page lays out as it will be seen.
    gtk_widget_realize(w.window);
  } else if (options.visible) {
    show_now(w);
  }
}

Window* WindowRegistry::find_kept(const vorlane::WindowOptions& options) {
  // A page between documents (reloading) has no session to begin yet.
  const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Owned& w) {
    return w->stage == Stage::Kept && w->url == options.url && w->page_ready;
  });
  return it == windows_.end() ? nullptr : it->get();
}

// The kept window takes this opening's label, place and still; its page begins a new
// session, whose mount shows the window.
void WindowRegistry::adopt(Window& kept, const vorlane::WindowOptions& options) {
  Window* w = &kept;
  move_to(*w, Stage::Open);
  w->label = options.label;
  w->on_closed_externally = options.on_closed_externally;
  w->when_page_process_ends = options.when_page_process_ends;
  w->pending_events.clear();
  GtkWindow* window = GTK_WINDOW(w->window);
  apply_options(window, options);
  gtk_window_resize(window, logical(options.width), logical(options.height));
  set_backdrop(w->window, options.backdrop.get());
  present(*w, options);
  set_session(*w, true, ignore_answer, nullptr);
}

void WindowRegistry::prepare(vorlane::WindowOptions options) { spares_.push_back(std::move(options)); }

void WindowRegistry::on_page_loaded(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (event == WEBKIT_LOAD_FINISHED && w->stage == Stage::Kept && !w->warmed_up) w->owner->warm_up(*w);
  // Once the page has its web process, its spares load beside it there.
  if (event != WEBKIT_LOAD_COMMITTED) return;
  // Not inside the view's own signal: the spare is a new view related to it.
  struct SparesToBuild {
    WindowRegistry* registry;
    std::string related_label;  // the window whose web process the spares share
  };
  g_idle_add_full(
      G_PRIORITY_LOW,
      [](gpointer p) -> gboolean {
        auto* spares = static_cast<SparesToBuild*>(p);
        if (Window* related = spares->registry->find(spares->related_label)) {
          spares->registry->build_spares_for(*related);
        }
        return G_SOURCE_REMOVE;
      },
      new SparesToBuild{w->owner, w->label}, [](gpointer p) { delete static_cast<SparesToBuild*>(p); });
}

void WindowRegistry::build_spares_for(const Window& related) {
  for (const vorlane::WindowOptions& spare : spares_) {
    if (!is_spare_of(spare, related)) continue;
    auto closed_with_same_url = [&](const Owned& w) { return !is_open(*w) && w->url == spare.url; };
    if (find(spare.label) != nullptr || std::any_of(windows_.begin(), windows_.end(), closed_with_same_url)) {
      continue;
    }
    Window& w = *windows_.emplace_back(new_window(spare, Stage::Kept));
    gtk_widget_realize(w.window);
  }
}

// WebKit sets up a view's drawing the first time it is shown, and its page's first frame of
// the veil, which took the first opening of a kept window several hundred milliseconds past
// its later ones: both are done here, unseen, with a session like an opening's.
void WindowRegistry::warm_up(Window& w) {
  w.warmed_up = true;
  cover_primary_monitor(GTK_WINDOW(w.window));
  set_unseen(w.window, true);
  // Untitled until it opens: nothing that looks for the window by its title finds it warming up.
  gtk_window_set_title(GTK_WINDOW(w.window), "");
  gtk_window_set_focus_on_map(GTK_WINDOW(w.window), FALSE);
  gtk_widget_show(w.window);
  w.page_mounted = [this, id = w.id] {
    Window* warming = find_by_id(id);
    if (warming == nullptr || warming->warm_up_fallback == 0) return;
    webkit_web_view_call_async_javascript_function(warming->view, kTwoFramesBody, -1, nullptr, nullptr, nullptr,
                                                   nullptr, on_warm_up_drawn, new ClosingRef{this, id});
  };
  set_session(w, true, ignore_answer, nullptr);
  w.warm_up_fallback = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kWarmUpFallbackMs,
      [](gpointer p) -> gboolean {
        const auto* ref = static_cast<ClosingRef*>(p);
        if (Window* warming = ref->registry->find_by_id(ref->id)) ref->registry->end_warm_up(*warming);
        return G_SOURCE_REMOVE;
      },
      new ClosingRef{this, w.id}, [](gpointer p) { delete static_cast<ClosingRef*>(p); });
}

// The page has drawn its frame; the warm-up ends once this window has drawn it too (outside
// the draw, which must not hide the window it draws).
void WindowRegistry::on_warm_up_drawn(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ClosingRef> ref(static_cast<ClosingRef*>(data));
  ignore_answer(source, result, nullptr);
  Window* w = ref->registry->find_by_id(ref->id);
  if (w == nullptr || w->warm_up_fallback == 0 || w->warm_up_draw != 0) return;
  w->warm_up_draw = g_signal_connect_data(
      w->view, "draw", G_CALLBACK(+[](GtkWidget*, cairo_t*, gpointer p) -> gboolean {
        g_idle_add_full(
            G_PRIORITY_DEFAULT_IDLE,
            [](gpointer q) -> gboolean {
              const auto* drawn = static_cast<ClosingRef*>(q);
              if (Window* warming = drawn->registry->find_by_id(drawn->id)) drawn->registry->end_warm_up(*warming);
              return G_SOURCE_REMOVE;
            },
            new ClosingRef{*static_cast<ClosingRef*>(p)}, [](gpointer q) { delete static_cast<ClosingRef*>(q); });
        return FALSE;
      }),
      new ClosingRef{*ref}, [](gpointer p, GClosure*) { delete static_cast<ClosingRef*>(p); }, G_CONNECT_AFTER);
}

// Also when an opening begins first: the window leaves the screen and is shown as it opens.
void WindowRegistry::end_warm_up(Window& w) {
  if (w.warm_up_fallback == 0) return;  // not warming up (any more)
  g_source_remove(std::exchange(w.warm_up_fallback, 0u));
  if (w.warm_up_draw != 0) g_signal_handler_disconnect(w.view, std::exchange(w.warm_up_draw, 0ul));
  gtk_widget_hide(w.window);
  set_unseen(w.window, false);
  if (w.stage == Stage::Kept) w.page_mounted = nullptr;
  set_session(w, false, ignore_answer, nullptr);
  if (Window* related = find(w.shares_process_with)) show_once_ready(*related);
}

bool WindowRegistry::spare_not_drawn_for(const Window& related) const {
  for (const vorlane::WindowOptions& spare : spares_) {
    if (!is_spare_of(spare, related)) continue;
    const auto built =
        std::find_if(windows_.begin(), windows_.end(), [&](const Owned& w) { return w->url == spare.url; });
    // Not built yet: it is, once the related window's page has its web process.
    if (built == windows_.end()) return true;
    const Window& w = **built;
    if (w.stage == Stage::Kept && (!w.warmed_up || w.warm_up_fallback != 0)) return true;
  }
  return false;
}

// Shown once its page is mounted and its spares have been drawn once: the first opening of a
// spare asked for from the shown window then finds its drawing set up.
void WindowRegistry::show_once_ready(Window& w) {
  if (w.stage == Stage::WaitingForPage && w.mounted_while_waiting && !spare_not_drawn_for(w)) show_now(w);
}

// Without this the window keeps its last frame and nothing in it answers any more.
void WindowRegistry::on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason,
                                               gpointer data) {
  auto* w = static_cast<Window*>(data);
  stop_unresponsive_timer(*w);
  const char* how = std::exchange(w->ended_unresponsive, false) ? "stopped responding" : termination_text(reason);
  const std::string name = window_name(*w);
  // Events wait for the new page's bridge instead of going to the dead one.
  w->page_ready = false;
  if (w->when_page_process_ends == vorlane::WhenPageProcessEnds::Reload) {
    const std::string address = current_address(*w);
    if (w->process_ends.note(ProcessEnds::Clock::now())) {
      core::log::warn("vorlane_shell",
                      fmt::format("the web process of window {} {}: loading {} again", name, how, address));
      webkit_web_view_load_uri(view, address.c_str());
      return;
    }
    // A page that keeps taking its process down would do so for ever.
    const std::size_t ends = w->process_ends.recent();
    core::log::warn("vorlane_shell", fmt::format("the web process of window {} {}, {} times within a minute: "
                                                 "showing the page to reload {} from",
                                                 name, how, ends, address));
    const std::string reason_text =
        fmt::format("The web process behind this page {}, {} times within a minute.", how, ends);
    webkit_web_view_load_html(view, recovery_page(reason_text).c_str(), address.c_str());
    return;
  }
  core::log::warn("vorlane_shell", fmt::format("the web process of window {} {}: closing the window", name, how));
  // WebKit goes on using the view once this signal returns: destroyed here, the process
  // would crash.
  gtk_widget_hide(w->window);
  g_idle_add_full(
      G_PRIORITY_DEFAULT_IDLE,
      [](gpointer p) -> gboolean {
        auto* ref = static_cast<ClosingRef*>(p);
        if (Window* lost = ref->registry->find_by_id(ref->id)) gtk_widget_destroy(lost->window);
        return G_SOURCE_REMOVE;
      },
      new ClosingRef{w->owner, w->id}, [](gpointer p) { delete static_cast<ClosingRef*>(p); });
}

// A hung page (a script that never returns) ends nothing by itself: the window would stay a
// dead picture for ever.
void WindowRegistry::on_responsiveness_changed(GObject*, GParamSpec*, gpointer data) {
  auto* w = static_cast<Window*>(data);
  if (webkit_web_view_get_is_web_process_responsive(w->view)) {
    stop_unresponsive_timer(*w);
    return;
  }
  if (w->unresponsive_timer == 0) w->owner->start_unresponsive_timer(*w);
}

void WindowRegistry::start_unresponsive_timer(Window& w) {
  w.unresponsive_timer = g_timeout_add_seconds_full(
      G_PRIORITY_DEFAULT, kUnresponsiveLimitS,
      [](gpointer p) -> gboolean {
        auto* ref = static_cast<ClosingRef*>(p);
        ref->registry->end_unresponsive(ref->id);
        return G_SOURCE_REMOVE;
      },
      new ClosingRef{this, w.id}, [](gpointer p) { delete static_cast<ClosingRef*>(p); });
}

void WindowRegistry::end_unresponsive(std::uint64_t id) {
  Window* w = find_by_id(id);
  if (w == nullptr) return;
  w->unresponsive_timer = 0;  // this source ends with the call
  if (webkit_web_view_get_is_web_process_responsive(w->view)) return;
  // A process shared with an open window is ended in that window's name, the one the user
  // sees; this one waits again in case it has a process of its own.
  if (w->stage == Stage::Kept && std::any_of(windows_.begin(), windows_.end(), [](const Owned& other) {
        return is_open(*other) && other->unresponsive_timer != 0;
      })) {
    start_unresponsive_timer(*w);
    return;
  }
  const std::string name = window_name(*w);
  core::log::warn("vorlane_shell", fmt::format("the web process of window {} has not responded for {} s: ending it",
                                               name, kUnresponsiveLimitS));
  w->ended_unresponsive = true;
  webkit_web_view_terminate_web_process(w->view);
}

Window* WindowRegistry::find_by_id(std::uint64_t id) {
  const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Owned& w) { return w->id == id; });
  return it == windows_.end() ? nullptr : it->get();
}

bool WindowRegistry::any_not_kept() const {
  return std::any_of(windows_.begin(), windows_.end(), [](const Owned& w) { return w->stage != Stage::Kept; });
}

// The one place where a window changes stage, with what entering each stage involves.
void WindowRegistry::move_to(Window& w, Stage next) {
  const Stage from = std::exchange(w.stage, next);
  if (from == Stage::WaitingForPage) cancel_show_fallback(w);
  if (from == Stage::Kept) end_warm_up(w);
  switch (next) {
    case Stage::WaitingForPage: w.mounted_while_waiting = false; break;
    case Stage::Open: break;
    case Stage::Closing: gtk_widget_hide(w.window); break;
    case Stage::Kept:
      // Between sessions its page may call nothing in a window's name.
      w.label.clear();
      w.on_closed_externally = nullptr;
      w.page_mounted = nullptr;
      set_backdrop(w.window, nullptr);
      break;
  }
}

void WindowRegistry::show_now(Window& w) {
  move_to(w, Stage::Open);
  gtk_widget_show(w.window);
  if (!w.focus_on_show) return;
  present_now(GTK_WINDOW(w.window));
  // Keys go to the page, also in a window shown again.
  gtk_widget_grab_focus(GTK_WIDGET(w.view));
}

gboolean WindowRegistry::on_show_fallback(gpointer data) {
  auto* w = static_cast<Window*>(data);
  w->show_fallback = 0;  // this source ends with the call
  if (w->stage == Stage::WaitingForPage) w->owner->show_now(*w);
  return G_SOURCE_REMOVE;
}

Window* WindowRegistry::find(std::string_view label) {
  const auto it =
      std::find_if(windows_.begin(), windows_.end(), [&](const Owned& w) { return is_open(*w) && w->label == label; });
  return it == windows_.end() ? nullptr : it->get();
}

void WindowRegistry::for_each(const std::function<void(Window&)>& fn) {
  for (const Owned& window : windows_) {
    if (is_open(*window)) fn(*window);
  }
}

void WindowRegistry::close(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return;
  move_to(*w, Stage::Closing);
  // The answer comes after every message the page sent before it: the page's script runs
  // one task at a time, and its messages and the answer share one ordered channel.
  set_session(*w, false, on_session_ended, new ClosingRef{this, w->id});
  w->retire_fallback = g_timeout_add_full(
      G_PRIORITY_DEFAULT, kCloseFallbackMs,
      [](gpointer p) -> gboolean {
        auto* ref = static_cast<ClosingRef*>(p);
        ref->registry->finish_closing(ref->id, false);
        return G_SOURCE_REMOVE;
      },
      new ClosingRef{this, w->id}, [](gpointer p) { delete static_cast<ClosingRef*>(p); });
}

void WindowRegistry::on_session_ended(GObject* source, GAsyncResult* result, gpointer data) {
  const std::unique_ptr<ClosingRef> ref(static_cast<ClosingRef*>(data));
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
  if (value != nullptr) g_object_unref(value);
  const bool answered = error == nullptr;
  if (error != nullptr) g_error_free(error);
  ref->registry->finish_closing(ref->id, answered);
}

void WindowRegistry::finish_closing(std::uint64_t id, bool page_answered) {
  Window* w = find_by_id(id);
  if (w == nullptr || w->stage != Stage::Closing) return;  // the other way of ending it came first
  if (w->retire_fallback != 0) {
    // Called from the fallback itself, the source is ending anyway.
    if (page_answered) g_source_remove(w->retire_fallback);
    w->retire_fallback = 0;
  }
  const bool keep = page_answered && w->reusable && std::none_of(windows_.begin(), windows_.end(), [&](const Owned& k) {
                      return k->stage == Stage::Kept && k->url == w->url;
                    });
  if (!keep) {
    gtk_widget_destroy(w->window);  // forget() takes it out of windows_
    return;
  }
  move_to(*w, Stage::Kept);
  if (!any_not_kept() && hooks_.last_window_closed) hooks_.last_window_closed();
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
  // A hidden window stays hidden when its page is mounted later.
  if (w->stage == Stage::WaitingForPage) move_to(*w, Stage::Open);
  GtkWindow* window = GTK_WINDOW(w->window);
  if (gtk_widget_get_visible(w->window)) {
    auto* placement = new Placement{};
    gtk_window_get_position(window, &placement->x, &placement->y);
    gtk_window_get_size(window, &placement->width, &placement->height);
    g_object_set_data_full(G_OBJECT(window), kPlacementKey, placement,
                           [](gpointer p) { delete static_cast<Placement*>(p); });
  }
  if (w->leaving_screen) return;
  w->leaving_screen = true;
  hide_and_wait_until_off_screen(w->window, [this, id = w->id] { left_screen(id); });
}

void WindowRegistry::left_screen(std::uint64_t id) {
  Window* w = find_by_id(id);
  if (w == nullptr || !is_open(*w)) return;
  w->leaving_screen = false;
  for (const auto& waiter : std::exchange(w->off_screen_waiters, {})) waiter();
}

void WindowRegistry::when_off_screen(std::string_view label, std::function<void()> fn) {
  Window* w = find(label);
  if (w == nullptr || !w->leaving_screen) {
    fn();
    return;
  }
  w->off_screen_waiters.push_back(std::move(fn));
}

void WindowRegistry::show(std::string_view label) {
  Window* w = find(label);
  if (w == nullptr) return;
  if (w->stage == Stage::WaitingForPage) move_to(*w, Stage::Open);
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
    present_now(GTK_WINDOW(w->window));
    gtk_widget_grab_focus(GTK_WIDGET(w->view));
  }
}

void WindowRegistry::on_destroy(GtkWidget*, gpointer data) {
  auto* binding = static_cast<DestroyBinding*>(data);
  binding->registry->forget(binding->window);
}

void WindowRegistry::forget(Window* window) {
  // The view may outlive this record (pending script calls hold it): cut our handlers.
  g_signal_handlers_disconnect_by_data(window->view, window);
  if (window->message_handler != 0) g_signal_handler_disconnect(window->content, window->message_handler);
  g_object_unref(window->content);
  cancel_show_fallback(*window);
  stop_unresponsive_timer(*window);
  if (window->warm_up_fallback != 0) g_source_remove(std::exchange(window->warm_up_fallback, 0u));
  if (window->retire_fallback != 0) g_source_remove(std::exchange(window->retire_fallback, 0u));
  // A destroyed window is off the screen.
  for (const auto& waiter : std::exchange(window->off_screen_waiters, {})) waiter();
  std::function<void()> closed_externally;
  if (is_open(*window)) closed_externally = std::move(window->on_closed_externally);
  Owned owned;
  if (const auto it = std::find_if(windows_.begin(), windows_.end(), [&](const Owned& w) { return w.get() == window; });
      it != windows_.end()) {
    owned = std::move(*it);
    windows_.erase(it);
  }
  owned.reset();
  // After the erase, so that the callback already sees the window gone.
  if (closed_externally) closed_externally();
  if (!any_not_kept() && hooks_.last_window_closed) hooks_.last_window_closed();
}

}  // namespace shell::detail
