// The window backdrop: the image as an opaque cairo surface owned by the window, painted
// before the window draws its children.
#include "shell/windows/window_backdrop.h"

#include <cstddef>
#include <cstdint>

namespace shell::detail {

namespace {

// Opaque RGB rows for cairo; the alpha of a screen copy carries nothing.
cairo_surface_t* surface_of(const platform::image::RgbaImage& image, int scale) {
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(image.width), static_cast<int>(image.height));
  cairo_surface_flush(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  const std::uint8_t* in = image.pixels.data();
  for (std::uint32_t y = 0; y < image.height; ++y) {
    auto* row = reinterpret_cast<std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
    for (std::uint32_t x = 0; x < image.width; ++x, in += 4) row[x] = (in[0] << 16) | (in[1] << 8) | in[2];
  }
  cairo_surface_mark_dirty(surface);
  // The image has physical pixels; the window draws in logical units.
  cairo_surface_set_device_scale(surface, scale, scale);
  return surface;
}

constexpr const char* kSurfaceKey = "vorlane-backdrop";
constexpr const char* kPainterKey = "vorlane-backdrop-painter";

// Connected before the window's own handler, which then draws the page over the still.
gboolean paint(GtkWidget* window, cairo_t* cr, gpointer) {
  auto* surface = static_cast<cairo_surface_t*>(g_object_get_data(G_OBJECT(window), kSurfaceKey));
  if (surface == nullptr) return FALSE;
  cairo_set_source_surface(cr, surface, 0, 0);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  return FALSE;
}

bool usable(const platform::image::RgbaImage& image) {
  return image.width != 0 && image.height != 0 && image.pixels.size() == std::size_t{image.width} * image.height * 4;
}

}  // namespace

void set_backdrop(GtkWidget* window, const platform::image::RgbaImage* image) {
  cairo_surface_t* surface =
      image != nullptr && usable(*image) ? surface_of(*image, gtk_widget_get_scale_factor(window)) : nullptr;
  if (surface == nullptr) {
    g_object_set_data(G_OBJECT(window), kSurfaceKey, nullptr);  // drops the one before
  } else {
    g_object_set_data_full(G_OBJECT(window), kSurfaceKey, surface,
                           reinterpret_cast<GDestroyNotify>(cairo_surface_destroy));
  }
  if (surface != nullptr && g_object_get_data(G_OBJECT(window), kPainterKey) == nullptr) {
    g_signal_connect(window, "draw", G_CALLBACK(paint), nullptr);
    g_object_set_data(G_OBJECT(window), kPainterKey, GINT_TO_POINTER(1));
  }
  gtk_widget_queue_draw(window);
}

}  // namespace shell::detail
