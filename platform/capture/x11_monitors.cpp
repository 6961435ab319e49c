// XRandR monitor list and XGetImage screen copies over a connection of the caller's own.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/Xrandr.h>

#include <bit>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "platform/capture/monitors.h"

namespace vorlane::capture {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

struct XFreer {
  void operator()(void* p) const { XFree(p); }
};
struct MonitorsFreer {
  void operator()(XRRMonitorInfo* p) const { XRRFreeMonitors(p); }
};
struct ImageDestroyer {
  void operator()(XImage* p) const { XDestroyImage(p); }
};

Result<DisplayPtr> open_display() {
  const char* name = std::getenv("DISPLAY");
  if (name == nullptr || *name == '\0') return err("No X display: DISPLAY is not set");
  DisplayPtr display(XOpenDisplay(name));
  if (!display) return err(fmt::format("Cannot open X display {}", name));
  return display;
}

double gtk_window_scale() {
  const char* env = std::getenv("GDK_SCALE");
  if (env == nullptr) return 1.0;
  std::string_view text(env);
  int scale = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), scale);
  if (ec != std::errc() || end != text.data() + text.size() || scale < 1) return 1.0;
  return scale;
}

std::string atom_name(Display* display, Atom atom) {
  if (atom == None) return {};
  std::unique_ptr<char, XFreer> name(XGetAtomName(display, atom));
  return name ? std::string(name.get()) : std::string();
}

// The channel of `pixel` selected by `mask`, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  unsigned long v = (pixel & mask) >> shift;
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1ul << bits) - 1));
}

image::RgbaImage to_rgba(XImage* xi) {
  image::RgbaImage out{static_cast<std::uint32_t>(xi->width), static_cast<std::uint32_t>(xi->height), {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  std::uint8_t* dst = out.pixels.data();
  const bool fast = xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && xi->red_mask == 0xff0000 &&
                    xi->green_mask == 0xff00 && xi->blue_mask == 0xff;
  for (int y = 0; y < xi->height; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(xi->data) + std::size_t(y) * xi->bytes_per_line;
    for (int x = 0; x < xi->width; ++x, dst += 4) {
      if (fast) {  // BGRX in memory, the usual 24-bit layout
        dst[0] = row[x * 4 + 2];
        dst[1] = row[x * 4 + 1];
        dst[2] = row[x * 4];
      } else {
        unsigned long p = XGetPixel(xi, x, y);
        dst[0] = channel(p, xi->red_mask);
        dst[1] = channel(p, xi->green_mask);
        dst[2] = channel(p, xi->blue_mask);
      }
      dst[3] = 255;
    }
  }
  return out;
}

}  // namespace

std::optional<Monitor> find_primary_monitor(const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

Result<std::vector<Monitor>> X11MonitorSource::monitors() {
  auto display = open_display();
  if (!display) return err(display.error());
  Display* d = display->get();
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      major * 100 + minor < 105) {
    return err("The X server does not offer RandR 1.5 monitors");
  }
  int count = 0;
  std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(XRRGetMonitors(d, DefaultRootWindow(d), True, &count));
  if (!infos && count != 0) return err("RandR monitor query failed");
  const double scale = gtk_window_scale();
  std::vector<Monitor> out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = infos.get()[i];
    out.push_back(Monitor{atom_name(d, info.name), info.x, info.y, static_cast<std::uint32_t>(info.width),
                          static_cast<std::uint32_t>(info.height), info.primary != 0, scale});
  }
  return out;
}

Result<image::RgbaImage> X11MonitorSource::capture(const Monitor& monitor) {
  auto display = open_display();
  if (!display) return err(display.error());
  Display* d = display->get();
  const int screen_w = DisplayWidth(d, DefaultScreen(d)), screen_h = DisplayHeight(d, DefaultScreen(d));
  // Xlib's default error handler would end the process on a BadMatch: refuse first.
  if (monitor.x < 0 || monitor.y < 0 || monitor.width == 0 || monitor.height == 0 ||
      std::int64_t{monitor.x} + monitor.width > screen_w || std::int64_t{monitor.y} + monitor.height > screen_h) {
    return err(fmt::format("Monitor {}x{} at ({},{}) lies outside the {}x{} screen", monitor.width, monitor.height,
                           monitor.x, monitor.y, screen_w, screen_h));
  }
  std::unique_ptr<XImage, ImageDestroyer> xi(XGetImage(d, DefaultRootWindow(d), monitor.x, monitor.y, monitor.width,
                                                       monitor.height, AllPlanes, ZPixmap));
  if (!xi) return err("XGetImage failed");
  return to_rgba(xi.get());
}

}  // namespace vorlane::capture
