// The bodies of start_region_select, cancel_region_select and capture_region over the
// shell's windows, the monitor source, a wait and a progress-line sink, so that tests
// run them with fakes. The registered commands (screen.cpp) bind the real ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/calls/app_error.h"
#include "app/commands/progress_lines.h"
#include "core/result.h"
#include "platform/capture/monitors.h"
#include "shell/api/app_handle.h"

namespace vorlane::screen {

inline constexpr const char* kMainLabel = "main";
inline constexpr const char* kOverlayLabel = "region-selector";
inline constexpr const char* kDebugImagePath = "/tmp/vorlane_debug_capture.png";

using Wait = std::function<boost::asio::awaitable<void>(std::chrono::milliseconds)>;

struct ScreenEnv {
  AppHandle& app;
  platform::capture::MonitorSource& monitors;
  Wait wait;
  LineSink lines;
  std::filesystem::path debug_image = kDebugImagePath;
};

// Shows and focuses `main` (ignored when it is missing).
void restore_main(AppHandle& app);

// Waits on the runtime's timer of the awaiting task's executor.
boost::asio::awaitable<void> timer_wait(std::chrono::milliseconds duration);

// The overlay's window before it is placed over a monitor; the shell may build it ahead.
WindowOptions overlay_window();

// On failure `main` has been shown and focused again.
boost::asio::awaitable<core::Result<void, AppError>> start_region_select(ScreenEnv& env);
boost::asio::awaitable<void> cancel_region_select(ScreenEnv& env);

struct Region {
  std::int32_t x = 0, y = 0;
  std::uint32_t width = 0, height = 0;
};
// The PNG bytes of the region; on failure `main` has been shown and focused again.
boost::asio::awaitable<core::Result<std::vector<std::uint8_t>, AppError>> capture_region(ScreenEnv& env, Region region);

// The overlay's geometry in logical units, unrounded.
struct OverlayGeometry {
  double width, height, x, y;
};
OverlayGeometry overlay_geometry(const platform::capture::Monitor& monitor);
// "[vorlane] monitor: ..." with the floats in their shortest round-trip form.
std::string monitor_line(const platform::capture::Monitor& monitor);
// Shortest decimal that reads back to `value`, never with an exponent: 1920, 1.5.
std::string shortest_decimal(double value);

struct ClampedRect {
  std::uint32_t x, y, width, height;
  bool operator==(const ClampedRect&) const = default;
};
// Negative x or y moves the rectangle to the edge; width and height are cut at the image's edges.
ClampedRect clamp_region(const Region& region, std::uint32_t image_width, std::uint32_t image_height);

}  // namespace vorlane::screen
