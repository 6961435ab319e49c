// capture_region: close the overlay, wait for the screen to show what lay below it,
// copy the clamped rectangle of the primary monitor and encode it as PNG.
#include <algorithm>

#include <fmt/format.h>

#include "app/commands/screen_flow.h"
#include "platform/image/image.h"

namespace vorlane::screen {

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;

core::Result<platform::capture::Monitor, AppError> capture_monitor(platform::capture::MonitorSource& source,
                                                                   const LineSink& lines) {
  auto listed = source.monitors();
  if (!listed) return core::Err{AppError::ScreenCapture("Failed to list monitors: " + listed.error())};
  lines(fmt::format("[vorlane] found {} monitors", listed->size()));
  if (auto primary = platform::capture::find_primary_monitor(*listed)) return *primary;
  auto again = source.monitors();
  if (!again || again->empty()) return core::Err{AppError::ScreenCapture("No monitor found")};
  return again->front();
}

// Only the clamped rectangle is copied from the screen; the monitor's size is the size of
// the whole capture that the rectangle is clamped to.
core::Result<Bytes, AppError> capture_and_encode(ScreenEnv& env, const Region& region) {
  auto monitor = capture_monitor(env.monitors, env.lines);
  if (!monitor) return core::Err{std::move(monitor).error()};
  env.lines(fmt::format("[vorlane] capturing from monitor: Ok({})xOk({})", monitor->width, monitor->height));
  const ClampedRect r = clamp_region(region, monitor->width, monitor->height);
  const bool empty = r.width == 0 || r.height == 0;
  const platform::capture::MonitorArea area =
      empty ? platform::capture::MonitorArea{} : platform::capture::MonitorArea{r.x, r.y, r.width, r.height};
  auto shot = env.monitors.capture_area(*monitor, area);
  if (!shot) return core::Err{AppError::ScreenCapture(std::move(shot).error())};
  env.lines(fmt::format("[vorlane] captured image: {}x{}", monitor->width, monitor->height));
  env.lines(fmt::format("[vorlane] cropping to: x={}, y={}, w={}, h={}", r.x, r.y, r.width, r.height));
  if (empty) return core::Err{AppError::ScreenCapture("Selected region has zero size after clamping")};
  // One encoding serves both the debug file and the reply.
  auto png = platform::image::encode_png(*shot);
  shot->pixels = {};
  auto saved =
      png ? platform::image::write_private_file(*png, env.debug_image) : core::Result<void>(core::err(png.error()));
  if (saved) {
    env.lines(fmt::format("[vorlane] debug image saved to {}", env.debug_image.string()));
  } else {
    env.lines(fmt::format("[vorlane] WARNING: failed to save debug image: {}", saved.error()));
  }
  if (!png) return core::Err{AppError::ScreenCapture("Failed to encode PNG: " + png.error())};
  env.lines(fmt::format("[vorlane] encoded PNG: {} bytes", png->size()));
  return std::move(*png);
}

}  // namespace

ClampedRect clamp_region(const Region& region, std::uint32_t iw, std::uint32_t ih) {
  const std::uint32_t cx = region.x > 0 ? static_cast<std::uint32_t>(region.x) : 0;
  const std::uint32_t cy = region.y > 0 ? static_cast<std::uint32_t>(region.y) : 0;
  const std::uint32_t room_x = cx > iw ? 0 : iw - cx;
  const std::uint32_t room_y = cy > ih ? 0 : ih - cy;
  return {cx, cy, std::min(region.width, room_x), std::min(region.height, room_y)};
}

boost::asio::awaitable<core::Result<Bytes, AppError>> capture_region(ScreenEnv& env, Region region) {
  env.lines(fmt::format("[vorlane] capture_region called: x={}, y={}, w={}, h={}", region.x, region.y, region.width,
                        region.height));
  if (env.app.has_window(kOverlayLabel)) {
    env.lines("[vorlane] closing selector window before capture");
    env.app.close_window(kOverlayLabel);
  }
  // The overlay must be off the screen before the copy, or the capture shows the veil.
  co_await env.wait(350ms);
  env.lines("[vorlane] window close delay done, starting capture");
  auto png = capture_and_encode(env, region);
  if (!png) {
    restore_main(env.app);
  } else if (env.app.has_window(kMainLabel)) {
    env.lines("[vorlane] restoring main window");
    restore_main(env.app);
  }
  co_return png;
}

}  // namespace vorlane::screen
