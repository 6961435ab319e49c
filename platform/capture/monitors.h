// The one monitor source of the overlay and the capture: the monitor list (position,
// physical size, primary flag, scale) and a copy of one monitor's pixels as RGBA.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/image/image.h"

namespace platform::capture {

struct Monitor {
  std::string name;
  std::int32_t x = 0, y = 0;            // top-left corner in desktop pixels
  std::uint32_t width = 0, height = 0;  // physical pixels
  bool primary = false;
  double scale = 1.0;  // physical pixels per logical unit

  bool operator==(const Monitor&) const = default;
};

// A rectangle of a monitor in its physical pixels, relative to its top-left corner.
struct MonitorArea {
  std::uint32_t x = 0, y = 0, width = 0, height = 0;
};

class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // In the source's order. Error: the cause's text.
  virtual core::Result<std::vector<Monitor>> monitors() = 0;
  // The whole monitor at its physical resolution. Error: the cause's text.
  virtual core::Result<image::RgbaImage> capture(const Monitor& monitor) = 0;
  // Only `area` of the monitor, which must lie inside it; the monitor is checked as by
  // capture(), and an empty area gives an empty image. This default copies the whole
  // monitor and crops it.
  virtual core::Result<image::RgbaImage> capture_area(const Monitor& monitor, const MonitorArea& area);
};

// The first monitor flagged primary, in list order.
std::optional<Monitor> find_primary_monitor(const std::vector<Monitor>& monitors);

// Error unless `area` lies inside the monitor.
core::Result<void> check_monitor_area(const Monitor& monitor, const MonitorArea& area);

// XRandR monitors of $DISPLAY over an X connection of the source's own, never the GTK
// loop's: opened on first use, kept (a connection costs more than a small copy) and used
// by one call at a time. The scale is GTK's window scale (GDK_SCALE, else 1), the factor
// by which the shell's windows are drawn.
class X11MonitorSource final : public MonitorSource {
 public:
  X11MonitorSource();
  ~X11MonitorSource() override;
  core::Result<std::vector<Monitor>> monitors() override;
  core::Result<image::RgbaImage> capture(const Monitor& monitor) override;
  // Copies only the area from the X server.
  core::Result<image::RgbaImage> capture_area(const Monitor& monitor, const MonitorArea& area) override;

 private:
  struct Connection;
  std::mutex mutex_;
  std::unique_ptr<Connection> connection_;  // used under mutex_
};

}  // namespace platform::capture
