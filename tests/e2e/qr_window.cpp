// A plain window at a given place that shows the QR code of a text, or an empty white
// square when the text is "-": the thing a journey's drag selects on screen.
// Usage: qr_window TEXT X Y
#include <gtk/gtk.h>
#include <qrencode.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

constexpr int kModulePx = 6;
constexpr int kBorderModules = 4;
constexpr int kEmptySide = 300;

using Code = std::unique_ptr<QRcode, decltype(&QRcode_free)>;

gboolean draw(GtkWidget*, cairo_t* cr, gpointer data) {
  const auto* code = static_cast<const QRcode*>(data);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  if (code == nullptr) return FALSE;
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if ((code->data[y * code->width + x] & 1) == 0) continue;
      cairo_rectangle(cr, (x + kBorderModules) * kModulePx, (y + kBorderModules) * kModulePx, kModulePx, kModulePx);
    }
  }
  cairo_fill(cr);
  return FALSE;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  gtk_init(&argc, &argv);
  const bool empty = std::strcmp(argv[1], "-") == 0;
  Code code(empty ? nullptr : QRcode_encodeString8bit(argv[1], 0, QR_ECLEVEL_M), &QRcode_free);
  if (!empty && !code) return 1;
  const int side = code ? (code->width + 2 * kBorderModules) * kModulePx : kEmptySide;

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window), "QR Fixture");
  gtk_window_set_decorated(GTK_WINDOW(window), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(window), side, side);
  gtk_window_move(GTK_WINDOW(window), std::atoi(argv[2]), std::atoi(argv[3]));
  GtkWidget* area = gtk_drawing_area_new();
  g_signal_connect(area, "draw", G_CALLBACK(draw), code.get());
  gtk_container_add(GTK_CONTAINER(window), area);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
