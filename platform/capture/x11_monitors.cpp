// XRandR monitor list and XGetImage screen copies over a connection of the source's own.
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

namespace platform::capture {

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// These deleters release each block with the call that matches its allocator, so no early return
// leaks an X reply, monitor list or image.
struct XFreer {
  void operator()(void* p) const { XFree(p); }
};
struct MonitorsFreer {
  void operator()(XRRMonitorInfo* p) const { XRRFreeMonitors(p); }
};
struct ImageDestroyer {
  void operator()(XImage* p) const { XDestroyImage(p); }
};

core::Result<DisplayPtr> open_display() {
  const char* name = std::getenv("DISPLAY");
  // An unset or empty DISPLAY is refused with its own message rather than left for XOpenDisplay to
  // settle.
  if (name == nullptr || *name == '\0') return core::err("No X display: DISPLAY is not set");
  DisplayPtr display(XOpenDisplay(name));
  if (!display) return core::err(fmt::format("Cannot open X display {}", name));
  return display;
}

double gtk_window_scale() {
  const char* env = std::getenv("GDK_SCALE");
  if (env == nullptr) return 1.0;
  std::string_view text(env);
  int scale = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), scale);
  // Only a whole number of at least 1 counts, and the parse must consume the whole text. For
  // example "2" gives 2.0, while "1.5", "2x" and "0" all give 1.0.
  if (ec != std::errc() || end != text.data() + text.size() || scale < 1) return 1.0;
  return scale;
}

std::string atom_name(Display* display, Atom atom) {
  // None names nothing and yields an empty name without a request; otherwise the atom's text is
  // copied, then freed with XFree.
  if (atom == None) return {};
  std::unique_ptr<char, XFreer> name(XGetAtomName(display, atom));
  return name ? std::string(name.get()) : std::string();
}

// The channel of `pixel` selected by `mask`, scaled to 8 bits.
std::uint8_t channel(unsigned long pixel, unsigned long mask) {
  // A channel missing from the visual reads as 0.
  if (mask == 0) return 0;
  const int shift = std::countr_zero(mask);
  const int bits = std::popcount(mask);
  unsigned long v = (pixel & mask) >> shift;
  // Wide channels keep their top 8 bits; narrow ones are stretched so that full maps to 255. For
  // mask 0xf800 the shift is 11 and the width 5, so 16 becomes 16*255/31 = 131 and 31 becomes 255.
  if (bits >= 8) return static_cast<std::uint8_t>(v >> (bits - 8));
  return static_cast<std::uint8_t>(v * 255 / ((1ul << bits) - 1));
}

// BGRX in memory, the usual 24-bit layout: a straight byte shuffle per row.
bool is_bgrx(const XImage* xi) {
  // With LSBFirst and these masks, each pixel's bytes lie in memory as blue, green, red, unused;
  // to_rgba reverses them without calling XGetPixel.
  return xi->bits_per_pixel == 32 && xi->byte_order == LSBFirst && xi->red_mask == 0xff0000 &&
         xi->green_mask == 0xff00 && xi->blue_mask == 0xff;
}

image::RgbaImage to_rgba(XImage* xi) {
  image::RgbaImage out{static_cast<std::uint32_t>(xi->width), static_cast<std::uint32_t>(xi->height), {}};
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  std::uint8_t* dst = out.pixels.data();
  const bool bgrx = is_bgrx(xi);
  for (int y = 0; y < xi->height; ++y) {
    // The output rows are packed at 4 bytes per pixel, but source rows are stepped by
    // bytes_per_line, which may hold padding.
    const auto* row = reinterpret_cast<const std::uint8_t*>(xi->data) + std::size_t(y) * xi->bytes_per_line;
    if (bgrx) {
      for (int x = 0; x < xi->width; ++x, dst += 4, row += 4) {
        dst[0] = row[2];
        dst[1] = row[1];
        dst[2] = row[0];
        dst[3] = 255;
      }
      continue;
    }
    // Any other depth or byte order goes pixel by pixel through XGetPixel and the masks.
    for (int x = 0; x < xi->width; ++x, dst += 4) {
      unsigned long p = XGetPixel(xi, x, y);
      dst[0] = channel(p, xi->red_mask);
      dst[1] = channel(p, xi->green_mask);
      dst[2] = channel(p, xi->blue_mask);
      dst[3] = 255;
    }
  }
  return out;
}

// Xlib's default error handler would end the process on the BadMatch of a copy outside
// the screen: refuse first. The root's size is asked each time, the screen may have grown.
core::Result<void> check_on_screen(Display* d, const Monitor& monitor) {
  Window root_ret = 0;
  int x = 0, y = 0;
  unsigned screen_w = 0, screen_h = 0, border = 0, depth = 0;
  if (!XGetGeometry(d, DefaultRootWindow(d), &root_ret, &x, &y, &screen_w, &screen_h, &border, &depth)) {
    return core::err("The size of the X screen is unknown");
  }
  // The 64-bit sums keep x + width from wrapping. A 1920x1080 monitor at (1920,0) on a 3840x1080
  // screen ends exactly at 3840 and passes; at (1921,0) it is refused.
  if (monitor.x < 0 || monitor.y < 0 || monitor.width == 0 || monitor.height == 0 ||
      std::int64_t{monitor.x} + monitor.width > screen_w || std::int64_t{monitor.y} + monitor.height > screen_h) {
    return core::err(fmt::format("Monitor {}x{} at ({},{}) lies outside the {}x{} screen", monitor.width,
                                 monitor.height, monitor.x, monitor.y, screen_w, screen_h));
  }
  return {};
}

core::Result<image::RgbaImage> copy_root(Display* d, std::int64_t x, std::int64_t y, std::uint32_t w, std::uint32_t h) {
  std::unique_ptr<XImage, ImageDestroyer> xi(
      XGetImage(d, DefaultRootWindow(d), static_cast<int>(x), static_cast<int>(y), w, h, AllPlanes, ZPixmap));
  if (!xi) return core::err("XGetImage failed");
  return to_rgba(xi.get());
}

}  // namespace

// The kept connection; used with the source's mutex held.
struct X11MonitorSource::Connection {
  DisplayPtr display;

  core::Result<Display*> get() {
    // The display is opened on first use. A failed open leaves display empty, so the next call
    // tries again.
    if (!display) {
      auto opened = open_display();
      if (!opened) return core::err(opened.error());
      display = std::move(*opened);
    }
    return display.get();
  }
};

X11MonitorSource::X11MonitorSource() : connection_(std::make_unique<Connection>()) {}
X11MonitorSource::~X11MonitorSource() = default;

core::Result<std::vector<Monitor>> X11MonitorSource::monitors() {
  // The lock covers the lazy open and every request made on the shared connection.
  std::lock_guard lock(mutex_);
  auto display = connection_->get();
  if (!display) return core::err(display.error());
  Display* d = *display;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Versions compare as major*100+minor: 1.4 gives 104 and is refused, while 1.6 gives 106 and
  // passes.
  if (!XRRQueryExtension(d, &event_base, &error_base) || !XRRQueryVersion(d, &major, &minor) ||
      major * 100 + minor < 105) {
    return core::err("The X server does not offer RandR 1.5 monitors");
  }
  int count = 0;
  // Only active monitors are asked for. A null list with a count of zero is returned as an empty
  // vector, not an error.
  std::unique_ptr<XRRMonitorInfo, MonitorsFreer> infos(XRRGetMonitors(d, DefaultRootWindow(d), True, &count));
  if (!infos && count != 0) return core::err("RandR monitor query failed");
  const double scale = gtk_window_scale();
  std::vector<Monitor> out;
  for (int i = 0; i < count; ++i) {
    const XRRMonitorInfo& info = infos.get()[i];
    out.push_back(Monitor{atom_name(d, info.name), info.x, info.y, static_cast<std::uint32_t>(info.width),
                          static_cast<std::uint32_t>(info.height), info.primary != 0, scale});
  }
  return out;
}

core::Result<image::RgbaImage> X11MonitorSource::capture(const Monitor& monitor) {
  // This call does not take the lock itself. capture_area takes it, and a second lock on the
  // non-recursive mutex here would deadlock.
  return capture_area(monitor, MonitorArea{0, 0, monitor.width, monitor.height});
}

core::Result<image::RgbaImage> X11MonitorSource::capture_area(const Monitor& monitor, const MonitorArea& area) {
  std::lock_guard lock(mutex_);
  auto display = connection_->get();
  if (!display) return core::err(display.error());
  // The screen check runs before the area check, so any copy lies inside both the current root
  // window and the monitor.
  if (auto on_screen = check_on_screen(*display, monitor); !on_screen) return core::err(on_screen.error());
  if (auto inside = check_monitor_area(monitor, area); !inside) return core::err(inside.error());
  // An empty area returns an empty image without asking the server.
  if (area.width == 0 || area.height == 0) return image::RgbaImage{};
  // The monitor-relative area becomes root coordinates: area (10,20) of a monitor at (1920,0) is
  // copied from (1930,20).
  return copy_root(*display, std::int64_t{monitor.x} + area.x, std::int64_t{monitor.y} + area.y, area.width,
                   area.height);
}

}  // namespace platform::capture
