// What every monitor source shares: the primary choice and the area capture by crop.
#include <fmt/format.h>

#include "platform/capture/monitors.h"

namespace platform::capture {

// The first monitor flagged primary wins; when no monitor is flagged, the result is nullopt.
std::optional<Monitor> find_primary_monitor(const std::vector<Monitor>& monitors) {
  for (const Monitor& m : monitors) {
    if (m.primary) return m;
  }
  return std::nullopt;
}

core::Result<void> check_monitor_area(const Monitor& monitor, const MonitorArea& area) {
  // The sum is widened to 64 bits before the comparison, so a large offset plus a width cannot
  // wrap below the monitor's size.
  if (std::uint64_t{area.x} + area.width > monitor.width || std::uint64_t{area.y} + area.height > monitor.height) {
    return core::err(fmt::format("Area {}x{} at ({},{}) lies outside the {}x{} monitor", area.width, area.height,
                                 area.x, area.y, monitor.width, monitor.height));
  }
  return {};
}

core::Result<image::RgbaImage> MonitorSource::capture_area(const Monitor& monitor, const MonitorArea& area) {
  // A failed capture is returned before the area is checked.
  auto whole = capture(monitor);
  if (!whole) return core::err(whole.error());
  if (auto inside = check_monitor_area(monitor, area); !inside) return core::err(inside.error());
  // A zero-sized area gives an empty image without cropping.
  if (area.width == 0 || area.height == 0) return image::RgbaImage{};
  // The capture may be smaller than the monitor's reported size. A 100-wide area at x=1900 fits a
  // 2000-wide monitor but not a 1920-wide capture.
  if (std::uint64_t{area.x} + area.width > whole->width || std::uint64_t{area.y} + area.height > whole->height) {
    return core::err(fmt::format("The capture of {}x{} is smaller than the monitor", whole->width, whole->height));
  }
  return image::crop(*whole, area.x, area.y, area.width, area.height);
}

}  // namespace platform::capture
