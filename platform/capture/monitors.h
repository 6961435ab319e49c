// The one monitor source of the overlay and the capture: the monitor list (position,
// physical size, primary flag, scale) and a copy of one monitor's pixels as RGBA.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/image/image.h"
#include "src/lib/result.h"

namespace vorlane::capture {

struct Monitor {
  std::string name;
  std::int32_t x = 0, y = 0;  // top-left corner in desktop pixels
  std::uint32_t width = 0, height = 0;  // physical pixels
  bool primary = false;
  double scale = 1.0;  // physical pixels per logical unit

  bool operator==(const Monitor&) const = default;
};

class MonitorSource {
 public:
  virtual ~MonitorSource() = default;
  // In the source's order. Error: the cause's text.
  virtual Result<std::vector<Monitor>> monitors() = 0;
  // The whole monitor at its physical resolution. Error: the cause's text.
  virtual Result<image::RgbaImage> capture(const Monitor& monitor) = 0;
};

// The first monitor flagged primary, in list order.
std::optional<Monitor> find_primary_monitor(const std::vector<Monitor>& monitors);

// XRandR monitors of $DISPLAY; every call opens its own X connection on the calling
// thread, so it never shares the GTK loop's connection. The scale is GTK's window
// scale (GDK_SCALE, else 1), the factor by which the shell's windows are drawn.
class X11MonitorSource final : public MonitorSource {
 public:
  Result<std::vector<Monitor>> monitors() override;
  Result<image::RgbaImage> capture(const Monitor& monitor) override;
};

}  // namespace vorlane::capture
