// Opening and dismissing the region-selector overlay over the primary monitor.
#include <charconv>

#include <fmt/format.h>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/commands/screen_flow.h"

namespace vorlane::screen {

namespace {

using namespace std::chrono_literals;

constexpr std::chrono::milliseconds kOverlayShowFallback = 3000ms;

core::Result<platform::capture::Monitor, AppError> overlay_monitor(platform::capture::MonitorSource& source) {
  auto listed = source.monitors();
  if (!listed) return core::Err{AppError::ScreenCapture("Failed to get primary monitor: " + listed.error())};
  if (auto primary = platform::capture::find_primary_monitor(*listed)) return *primary;
  auto again = source.monitors();
  if (!again || again->empty()) return core::Err{AppError::ScreenCapture("No monitor found")};
  return again->front();
}

WindowOptions overlay_options(const OverlayGeometry& g, AppHandle& app) {
  WindowOptions o = overlay_window();
  o.width = g.width;
  o.height = g.height;
  o.x = g.x;
  o.y = g.y;
  // Until its page can take the drag, the overlay would only hide the screen and eat clicks;
  // a page that never says so is shown all the same, after a while.
  o.show_when_page_mounted = kOverlayShowFallback;
  // Otherwise a window-manager close would leave `main` hidden and the scan page selecting.
  o.on_closed_externally = [&app] {
    restore_main(app);
    app.emit("region-cancelled", "null");
  };
  return o;
}

// Without a compositor the transparent overlay would show black: the user is shown a copy
// of the monitor as it was before the overlay came. A failed copy leaves it black.
std::shared_ptr<const platform::image::RgbaImage> capture_backdrop(platform::capture::MonitorSource& source,
                                                                   const platform::capture::Monitor& monitor) {
  auto shot = source.capture(monitor);
  if (!shot) return nullptr;
  return std::make_shared<const platform::image::RgbaImage>(std::move(*shot));
}

boost::asio::awaitable<core::Result<void, AppError>> open_overlay(ScreenEnv& env) {
  env.lines("[vorlane] start_region_select called");
  if (env.app.has_window(kOverlayLabel)) {
    env.lines("[vorlane] closing existing selector window");
    env.app.close_window(kOverlayLabel);
    co_await env.wait(100ms);
  }
  const bool hid_main = env.app.has_window(kMainLabel);
  if (hid_main) {
    env.lines("[vorlane] hiding main window");
    env.app.hide_window(kMainLabel);
  }
  co_await env.wait(100ms);
  // The wait is the least: the still below must not show main, which the X server may not
  // have taken off the screen yet on a busy machine.
  if (hid_main) env.app.wait_until_off_screen(kMainLabel);
  auto monitor = overlay_monitor(env.monitors);
  if (!monitor) co_return core::Err{std::move(monitor).error()};
  env.lines(monitor_line(*monitor));
  WindowOptions options = overlay_options(overlay_geometry(*monitor), env.app);
  if (!env.app.screen_is_composited()) options.backdrop = capture_backdrop(env.monitors, *monitor);
  auto created = env.app.create_window(options);
  if (!created) co_return core::Err{AppError::ScreenCapture("Failed to create overlay window: " + created.error())};
  env.lines("[vorlane] selector window created");
  co_return core::Result<void, AppError>{};
}

}  // namespace

WindowOptions overlay_window() {
  WindowOptions o;
  o.label = kOverlayLabel;
  o.url = "/selector";
  o.title = "Region Selector";
  o.transparent = true;
  o.decorations = false;
  o.always_on_top = true;
  o.skip_taskbar = true;
  // main's web process has the pages loaded already: no process to start for the overlay.
  o.share_process_with = kMainLabel;
  // Closed, the overlay waits off the screen with its page loaded: the next selection only
  // places and shows it, and its page begins anew.
  o.keep_for_reuse = true;
  // A selection whose page died is over: cancelled, as when the window manager closes it.
  o.when_page_process_ends = WhenPageProcessEnds::Close;
  return o;
}

void restore_main(AppHandle& app) {
  app.show_window(kMainLabel);
  app.focus_window(kMainLabel);
}

boost::asio::awaitable<void> timer_wait(std::chrono::milliseconds duration) {
  boost::asio::steady_timer timer(co_await boost::asio::this_coro::executor, duration);
  co_await timer.async_wait(boost::asio::use_awaitable);
}

boost::asio::awaitable<core::Result<void, AppError>> start_region_select(ScreenEnv& env) {
  auto result = co_await open_overlay(env);
  if (!result) restore_main(env.app);
  co_return result;
}

boost::asio::awaitable<void> cancel_region_select(ScreenEnv& env) {
  env.lines("[vorlane] cancel_region_select called");
  // The page's own region-cancelled, sent right after this call, is still read: a closing
  // window's page is heard out before the window goes.
  if (env.app.has_window(kOverlayLabel)) env.app.close_window(kOverlayLabel);
  if (env.app.has_window(kMainLabel)) {
    env.lines("[vorlane] restoring main window after cancel");
    restore_main(env.app);
  }
  co_return;
}

OverlayGeometry overlay_geometry(const platform::capture::Monitor& m) {
  return {static_cast<double>(m.width) / m.scale, static_cast<double>(m.height) / m.scale,
          static_cast<double>(m.x) / m.scale, static_cast<double>(m.y) / m.scale};
}

std::string shortest_decimal(double value) {
  char buf[400];  // the longest fixed form of a double fits in 330 characters
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? std::string(buf, end) : std::string("NaN");
}

std::string monitor_line(const platform::capture::Monitor& m) {
  const OverlayGeometry g = overlay_geometry(m);
  return fmt::format("[vorlane] monitor: {}x{} @ ({},{}) scale={} -> logical {}x{} @ ({},{})", m.width, m.height, m.x,
                     m.y, shortest_decimal(m.scale), shortest_decimal(g.width), shortest_decimal(g.height),
                     shortest_decimal(g.x), shortest_decimal(g.y));
}

}  // namespace vorlane::screen
