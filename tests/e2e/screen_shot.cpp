// Saves the whole X screen as a PNG: the overlay is no view of the WebDriver session.
// Usage: screen_shot FILE
#include <gtk/gtk.h>

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  gtk_init(&argc, &argv);
  GdkWindow* root = gdk_get_default_root_window();
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  if (shot == nullptr) return 1;
  const gboolean saved = gdk_pixbuf_save(shot, argv[1], "png", nullptr, nullptr);
  g_object_unref(shot);
  return saved ? 0 : 1;
}
