// Waiting for a hidden window to leave the screen. Without a compositor a copy of the screen
// shows whatever was last drawn there, so the wait covers the X server's unmap of the window
// and of the frame a reparenting window manager put around it (which it unmaps later, in its
// own time), then a pass of our own redraws, then a round trip to the server.
#include "shell/windows/window_unmap.h"

#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <utility>

namespace shell::detail {

namespace {

constexpr guint kFallbackMs = 1000;

// The ancestor of xid that is a child of the root: xid itself, or the window manager's frame.
::Window top_of(Display* display, ::Window xid) {
  for (;;) {
    ::Window root = 0, parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, xid, &root, &parent, &children, &count) == 0) return xid;
    if (children != nullptr) XFree(children);
    if (parent == root || parent == 0) return xid;
    xid = parent;
  }
}

struct OffScreenWait {
  GtkWidget* window;  // our own reference
  GdkDisplay* display;
  ::Window top;
  bool watching_frame;
  std::function<void()> done;
  guint fallback = 0;
  bool finished = false;

  static GdkFilterReturn on_event(GdkXEvent* raw, GdkEvent*, gpointer data) {
    auto* wait = static_cast<OffScreenWait*>(data);
    const auto* event = static_cast<const XEvent*>(raw);
    const bool gone = (event->type == UnmapNotify && event->xunmap.window == wait->top) ||
                      (event->type == DestroyNotify && event->xdestroywindow.window == wait->top);
    if (gone) wait->off_screen();
    return GDK_FILTER_CONTINUE;
  }

  static gboolean on_fallback(gpointer data) {
    auto* wait = static_cast<OffScreenWait*>(data);
    wait->fallback = 0;
    wait->off_screen();
    return G_SOURCE_REMOVE;
  }

  void off_screen() {
    if (std::exchange(finished, true)) return;
    gdk_window_remove_filter(nullptr, on_event, this);
    if (watching_frame) {
      gdk_x11_display_error_trap_push(display);
      XSelectInput(GDK_DISPLAY_XDISPLAY(display), top, NoEventMask);
      gdk_x11_display_error_trap_pop_ignored(display);
    }
    if (fallback != 0) g_source_remove(std::exchange(fallback, 0u));
    // Our windows below were exposed: their redraws run before a low-priority idle.
    g_idle_add_full(G_PRIORITY_LOW, on_redrawn, this, nullptr);
  }

  static gboolean on_redrawn(gpointer data) {
    auto* wait = static_cast<OffScreenWait*>(data);
    gdk_display_sync(wait->display);
    wait->done();
    g_object_unref(wait->window);
    delete wait;
    return G_SOURCE_REMOVE;
  }
};

}  // namespace

void hide_and_wait_until_off_screen(GtkWidget* window, std::function<void()> off_screen) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  GdkDisplay* display = gtk_widget_get_display(window);
  if (!gtk_widget_get_mapped(window) || gdk_window == nullptr || !GDK_IS_X11_DISPLAY(display)) {
    gtk_widget_hide(window);
    off_screen();
    return;
  }
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  gdk_x11_display_error_trap_push(display);
  const ::Window top = top_of(x, GDK_WINDOW_XID(gdk_window));
  const bool framed = top != GDK_WINDOW_XID(gdk_window);
  // Our own interest in the frame, beside the window manager's; a window of ours has it already.
  if (framed) XSelectInput(x, top, StructureNotifyMask);
  gdk_x11_display_error_trap_pop_ignored(display);
  auto* wait = new OffScreenWait{GTK_WIDGET(g_object_ref(window)), display, top, framed, std::move(off_screen)};
  gdk_window_add_filter(nullptr, OffScreenWait::on_event, wait);
  wait->fallback = g_timeout_add(kFallbackMs, OffScreenWait::on_fallback, wait);
  gtk_widget_hide(window);
  gdk_display_flush(display);
}

}  // namespace shell::detail
