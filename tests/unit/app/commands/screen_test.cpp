// start_region_select, cancel_region_select and capture_region over a fake shell, a fake
// monitor source and recorded waits: order of steps, texts, geometry, clamping, the
// debug image and the restoring of `main` on every way out.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <deque>
#include <future>
#include <set>

#include <fmt/format.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "app/calls/dispatcher.h"
#include "app/commands/screen_flow.h"
#include "app/phone/server_state.h"
#include "core/runtime/runtime.h"
#include "tests/support/fake_app.h"
#include "tests/support/read_file.h"

namespace vorlane::screen {
namespace {

using test_support::FakeApp;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using Log = FakeApp::Journal;

// Monitor source that writes each call into the shared log before answering. Each `monitors()`
// call takes the front of `listings`, and `capture`/`capture_area` answer from `shot`.
class FakeMonitors final : public platform::capture::MonitorSource {
 public:
  explicit FakeMonitors(Log& log) : log_(log) {}
  // One answer per listing; the last one repeats.
  std::deque<core::Result<std::vector<platform::capture::Monitor>>> listings;
  // Starts as an error, so a test that never sets a picture sees every capture fail. The
  // `copy_works == false` case of the compositor test relies on this.
  core::Result<platform::image::RgbaImage> shot = core::err("no capture set");
  // Set by both capture methods to the monitor they were given. Tests read it to tell which
  // monitor the command picked.
  std::optional<platform::capture::Monitor> captured;

  // `listings` must hold at least one answer when this is called. Rig's constructor seeds one, and
  // tests replace it by assignment.
  core::Result<std::vector<platform::capture::Monitor>> monitors() override {
    log_.push_back("list monitors");
    // The front is copied before any pop. Once a single answer is left it is never popped, so
    // every later listing repeats it.
    auto answer = listings.front();
    if (listings.size() > 1) listings.pop_front();
    return answer;
  }
  core::Result<platform::image::RgbaImage> capture(const platform::capture::Monitor& m) override {
    log_.push_back("capture " + m.name);
    captured = m;
    return shot;
  }
  // Only the area is asked of the screen: cut from `shot`, which shows the whole monitor.
  core::Result<platform::image::RgbaImage> capture_area(const platform::capture::Monitor& m,
                                                        const platform::capture::MonitorArea& a) override {
    // The text here is what AsksTheScreenForTheClampedRectangleOnly matches, for example "capture
    // DP-1 area 0,0 30x10".
    log_.push_back(fmt::format("capture {} area {},{} {}x{}", m.name, a.x, a.y, a.width, a.height));
    captured = m;
    // A failing `shot` is reported before the size check, so the "capture fails" case gets the
    // shot's own error text.
    if (!shot) return core::err(shot.error());
    // A zero-sized area answers with an empty image and never reaches `crop`.
    if (a.width == 0 || a.height == 0) return platform::image::RgbaImage{};
    // Cutting from the whole-monitor picture gives back the pixels a real screen would show in
    // that rectangle.
    return platform::image::crop(*shot, a.x, a.y, a.width, a.height);
  }

 private:
  Log& log_;
};

// The arguments run w, h, primary, scale, x, y. The Monitor aggregate is filled as name, x, y, w,
// h, primary, scale, so the order is not the same.
platform::capture::Monitor monitor(std::string name, std::uint32_t w, std::uint32_t h, bool primary = false,
                                   double scale = 1, std::int32_t x = 0, std::int32_t y = 0) {
  return platform::capture::Monitor{std::move(name), x, y, w, h, primary, scale};
}

// A w x h picture where every pixel is distinct, to check crops.
platform::image::RgbaImage screen_picture(std::uint32_t w, std::uint32_t h) {
  // The pixel buffer starts empty and grows by four bytes per pixel, row by row.
  platform::image::RgbaImage img{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      // Red carries x and green carries y, with blue 7 and alpha 255. The `uint8_t` casts wrap
      // past 255, so pixels stay distinct only while both sides are at most 256; the tests use up
      // to 60x40.
      img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(x), static_cast<std::uint8_t>(y), 7, 255});
    }
  }
  return img;
}

// Everything the commands do, lines and waits included, lands in one log in order.
struct Rig {
  // `log` is declared first so it is built before `app` and `monitors`, which hold references to
  // it. Members are initialised in declaration order.
  Log log;
  FakeApp app{log};
  FakeMonitors monitors{log};
  std::filesystem::path debug_dir;
  // The wait callback never sleeps: it logs "wait N" and resumes at once. Together with the line
  // writer, this puts waits and diagnostic lines in the same ordered log as the window and monitor
  // steps.
  ScreenEnv env{app, monitors,
                [this](std::chrono::milliseconds d) -> boost::asio::awaitable<void> {
                  log.push_back("wait " + std::to_string(d.count()));
                  co_return;
                },
                [this](std::string_view line) { log.emplace_back(line); }};

  Rig() {
    // `mkdtemp` rewrites the trailing XXXXXX in place, so the template has to be a writable array,
    // not a string literal.
    char tmpl[] = "/tmp/vorlane_screen_test.XXXXXX";
    debug_dir = mkdtemp(tmpl);
    // The debug image goes inside the fresh directory. DebugImageFailureIsOnlyAWarning redirects
    // it into a subdirectory that does not exist.
    env.debug_image = debug_dir / "debug.png";
    // The default setup is a single primary 1920x1080 monitor at the origin, which gives
    // `kMonitorLine1920`.
    monitors.listings.push_back(std::vector{monitor("DP-1", 1920, 1080, true)});
  }
  // `remove_all` also removes any debug image a test wrote.
  ~Rig() { std::filesystem::remove_all(debug_dir); }

  // Wraps the typed task in a void coroutine that stores the result in `out`, then unwraps it. If
  // the task throws, `f.get()` in `run_void` rethrows before `*out` is read.
  template <class T>
  T run(boost::asio::awaitable<T> task) {
    std::optional<T> out;
    run_void([](boost::asio::awaitable<T> t, std::optional<T>& o) -> boost::asio::awaitable<void> {
      o.emplace(co_await std::move(t));
    }(std::move(task), out));
    return std::move(*out);
  }
  void run_void(boost::asio::awaitable<void> task) {
    // A fresh io_context per call: `run()` returns once the spawned coroutine finishes, since the
    // fake waits post no timers.
    boost::asio::io_context io;
    auto f = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
    io.run();
    f.get();
  }
};

// The expected line for Rig's default monitor: scale 1, so the logical size and position equal the
// physical ones.
const char* kMonitorLine1920 = "[vorlane] monitor: 1920x1080 @ (0,0) scale=1 -> logical 1920x1080 @ (0,0)";

TEST(StartRegionSelect, HidesMainWaitsAndOpensTheOverlay) {
  Rig rig;
  rig.app.windows = {"main"};
  auto r = rig.run(start_region_select(rig.env));
  ASSERT_TRUE(r.ok()) << r.error().text();
  // Expected order: hide main, wait 100, move main off screen, then list monitors, log the monitor
  // line and create the overlay.
  EXPECT_THAT(rig.log, ElementsAre("[vorlane] start_region_select called", "[vorlane] hiding main window", "hide main",
                                   "wait 100", "off screen main", "list monitors", kMonitorLine1920,
                                   "create region-selector", "[vorlane] selector window created"));
  // `created` holds the options of the last window the fake app built.
  const WindowOptions& o = *rig.app.created;
  EXPECT_EQ(o.label, "region-selector");
  EXPECT_EQ(o.url, "/selector");
  EXPECT_EQ(o.title, "Region Selector");
  EXPECT_EQ(o.width, 1920);
  EXPECT_EQ(o.height, 1080);
  EXPECT_EQ(o.x, 0.0);
  EXPECT_EQ(o.y, 0.0);
  EXPECT_TRUE(o.transparent);
  EXPECT_FALSE(o.decorations);
  EXPECT_TRUE(o.always_on_top);
  EXPECT_TRUE(o.skip_taskbar);
  EXPECT_TRUE(o.visible);
  EXPECT_TRUE(o.focused);
  // A close callback is set. OverlayClosedByTheWindowManagerRestoresMainAndCancels later invokes
  // it.
  EXPECT_TRUE(o.on_closed_externally);
  EXPECT_TRUE(o.show_when_page_mounted.has_value());
  EXPECT_EQ(o.share_process_with, "main");
  EXPECT_TRUE(o.keep_for_reuse);
  // No "capture" line appears in the log above, which matches the composited case of the next
  // test.
  EXPECT_EQ(o.backdrop, nullptr);
}

TEST(StartRegionSelect, WithoutACompositorTheOverlayShowsAStillOfItsMonitorTakenBeforeItOpens) {
  const platform::image::RgbaImage picture = screen_picture(3, 2);
  struct Case {
    bool composited;
    bool copy_works;
    bool still;
  } cases[] = {{true, true, false}, {false, true, true}, {false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "composited " << c.composited << ", copy works " << c.copy_works);
    Rig rig;
    rig.app.composited = c.composited;
    // A is listed first but B is primary, so the copy is expected to be "capture B".
    rig.monitors.listings = {std::vector{monitor("A", 4, 2), monitor("B", 3, 2, true)}};
    if (c.copy_works) rig.monitors.shot = picture;
    ASSERT_TRUE(rig.run(start_region_select(rig.env)).ok());
    const auto copy = std::find(rig.log.begin(), rig.log.end(), "capture B");
    const auto create = std::find(rig.log.begin(), rig.log.end(), "create region-selector");
    EXPECT_EQ(copy != rig.log.end(), !c.composited);
    if (!c.composited) {
      // The still must be taken before the overlay window exists, so "capture B" must come earlier
      // in the log than the create step.
      EXPECT_LT(copy, create);
    }
    const WindowOptions& o = *rig.app.created;
    ASSERT_EQ(o.backdrop != nullptr, c.still);
    if (c.still) {
      EXPECT_EQ(o.backdrop->pixels, picture.pixels);
    }
  }
}

TEST(StartRegionSelect, ReplacesAnOpenOverlayAfterASecondWait) {
  Rig rig;
  rig.app.windows = {"main", "region-selector"};
  ASSERT_TRUE(rig.run(start_region_select(rig.env)).ok());
  // The open overlay is closed and waited on for 100 ms. Then the normal sequence follows with its
  // own 100 ms wait, making two waits in all.
  EXPECT_THAT(rig.log, ElementsAre("[vorlane] start_region_select called", "[vorlane] closing existing selector window",
                                   "close region-selector", "wait 100", "[vorlane] hiding main window", "hide main",
                                   "wait 100", "off screen main", "list monitors", kMonitorLine1920,
                                   "create region-selector", "[vorlane] selector window created"));
}

TEST(StartRegionSelect, WithoutMainStillWaits) {
  Rig rig;
  ASSERT_TRUE(rig.run(start_region_select(rig.env)).ok());
  // Without a main window there is no hide or off-screen step, but the 100 ms wait still happens.
  EXPECT_THAT(rig.log, ElementsAre("[vorlane] start_region_select called", "wait 100", "list monitors",
                                   kMonitorLine1920, "create region-selector", "[vorlane] selector window created"));
}

TEST(StartRegionSelect, OverlayCoversTheChosenMonitorInLogicalUnits) {
  Rig rig;
  // B is primary with scale 1.5 at physical x 1920. Logical values are 2560/1.5 ≈ 1706.67 by
  // 1440/1.5 = 960, at x 1920/1.5 = 1280.
  rig.monitors.listings = {std::vector{monitor("A", 1920, 1080), monitor("B", 2560, 1440, true, 1.5, 1920, 0)}};
  ASSERT_TRUE(rig.run(start_region_select(rig.env)).ok());
  const WindowOptions& o = *rig.app.created;
  // The comparison multiplies back by 1.5 because 2560/1.5 has no exact decimal form.
  EXPECT_DOUBLE_EQ(o.width * 1.5, 2560);
  EXPECT_DOUBLE_EQ(o.height * 1.5, 1440);
  EXPECT_EQ(o.x, 1280.0);
  EXPECT_EQ(o.y, 0.0);
}

TEST(StartRegionSelect, WithoutPrimaryTakesTheFirstOfAFreshListing) {
  Rig rig;
  // The first listing has no primary, so a second listing is taken and its first entry C is used.
  // C's width 640, unlike A's 800, shows the fresh listing won.
  rig.monitors.listings = {std::vector{monitor("A", 800, 600), monitor("B", 1024, 768)},
                           std::vector{monitor("C", 640, 480), monitor("D", 1024, 768)}};
  ASSERT_TRUE(rig.run(start_region_select(rig.env)).ok());
  EXPECT_EQ(rig.app.created->width, 640);
}

TEST(StartRegionSelect, FailuresRestoreMainAndWriteNoLineOfTheirOwn) {
  struct Case {
    const char* name;
    std::vector<core::Result<std::vector<platform::capture::Monitor>>> listings;
    std::optional<std::string> create_error;
    const char* text;
  } cases[] = {
      {"query fails", {core::err("boom")}, {}, "Screen capture failed: Failed to get primary monitor: boom"},
      {"no primary, list empty",
       {std::vector{monitor("A", 1, 1)}, std::vector<platform::capture::Monitor>{}},
       {},
       "Screen capture failed: No monitor found"},
      {"no primary, list fails",
       {std::vector<platform::capture::Monitor>{}, core::err("gone")},
       {},
       "Screen capture failed: No monitor found"},
      {"window build fails",
       {std::vector{monitor("A", 1, 1, true)}},
       "no display",
       "Screen capture failed: Failed to create overlay window: no display"},
  };
  for (auto& c : cases) {
    Rig rig;
    rig.app.windows = {"main"};
    // `listings` is a deque and the cases hold vectors, so the answers are copied in with
    // `assign`.
    rig.monitors.listings.assign(c.listings.begin(), c.listings.end());
    rig.app.create_error = c.create_error;
    auto r = rig.run(start_region_select(rig.env));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text);
    // The failing step is followed by the restore alone: no line of the failure's own.
    ASSERT_GE(rig.log.size(), 3u);
    // The last step to run is either the listing or the failed create. Only "show main" and "focus
    // main" may follow it.
    EXPECT_THAT(std::vector(rig.log.end() - 3, rig.log.end()),
                ElementsAre(::testing::AnyOf("list monitors", "create region-selector"), "show main", "focus main"))
        << c.name;
  }
}

TEST(StartRegionSelect, OverlayClosedByTheWindowManagerRestoresMainAndCancels) {
  Rig rig;
  rig.app.windows = {"main"};
  ASSERT_TRUE(rig.run(start_region_select(rig.env)).ok());
  // The log is cleared so only what the close callback does is checked.
  rig.log.clear();
  rig.app.created->on_closed_externally();
  // A close from outside shows and focuses main, then emits region-cancelled with a null payload.
  EXPECT_THAT(rig.log, ElementsAre("show main", "focus main", "emit region-cancelled null"));
}

TEST(MonitorLine, Table) {
  struct Case {
    platform::capture::Monitor m;
    const char* line;
  } cases[] = {
      {monitor("", 2560, 1440, true, 1.5),
       "[vorlane] monitor: 2560x1440 @ (0,0) scale=1.5 -> logical 1706.6666666666667x960 @ (0,0)"},
      {monitor("", 1920, 1080), "[vorlane] monitor: 1920x1080 @ (0,0) scale=1 -> logical 1920x1080 @ (0,0)"},
      {monitor("", 1920, 1080, false, 1, -1920, 0),
       "[vorlane] monitor: 1920x1080 @ (-1920,0) scale=1 -> logical 1920x1080 @ (-1920,0)"},
      {monitor("", 3840, 2160, false, 2, 3840, -2160),
       "[vorlane] monitor: 3840x2160 @ (3840,-2160) scale=2 -> logical 1920x1080 @ (1920,-1080)"},
      {monitor("", 1000, 1000, false, 1.25, -5, 0),
       "[vorlane] monitor: 1000x1000 @ (-5,0) scale=1.25 -> logical 800x800 @ (-4,0)"},
  };
  for (const auto& c : cases) EXPECT_EQ(monitor_line(c.m), c.line);
  // Large values come out as plain digits rather than an exponent, and 0.1 stays "0.1".
  EXPECT_EQ(shortest_decimal(1e21), "1000000000000000000000");
  EXPECT_EQ(shortest_decimal(0.1), "0.1");
}

// The overlay page announces the cancel itself; a second event would be a second Escape.
TEST(CancelRegionSelect, ClosesTheOverlayAndRestoresMainWithoutAnEventOfItsOwn) {
  Rig rig;
  rig.app.windows = {"main", "region-selector"};
  rig.run_void(cancel_region_select(rig.env));
  // Cancel closes the overlay, then shows and focuses main. No region-cancelled emit appears.
  EXPECT_THAT(rig.log, ElementsAre("[vorlane] cancel_region_select called", "close region-selector",
                                   "[vorlane] restoring main window after cancel", "show main", "focus main"));
}

TEST(CancelRegionSelect, WithNoWindowsOnlyWritesItsFirstLine) {
  Rig rig;
  rig.run_void(cancel_region_select(rig.env));
  // With neither window present, no close, show or focus step runs.
  EXPECT_THAT(rig.log, ElementsAre("[vorlane] cancel_region_select called"));
}

TEST(ClampRegion, Table) {
  struct Case {
    Region in;
    ClampedRect out;
  } cases[] = {
      {{100, 200, 300, 300}, {100, 200, 300, 300}},
      {{-50, 0, 200, 100}, {0, 0, 200, 100}},  // moved, not narrowed
      {{0, -5, 10, 100}, {0, 0, 10, 100}},
      {{1900, 0, 100, 10}, {1900, 0, 20, 10}},
      {{1920, 0, 100, 10}, {1920, 0, 0, 10}},
      {{5000, 5000, 10, 10}, {5000, 5000, 0, 0}},
      {{0, 1000, 10, 500}, {0, 1000, 10, 80}},
      {{0, 0, 0, 10}, {0, 0, 0, 10}},
      {{INT32_MIN, INT32_MIN, UINT32_MAX, UINT32_MAX}, {0, 0, 1920, 1080}},
      {{INT32_MAX, 0, UINT32_MAX, 1}, {static_cast<std::uint32_t>(INT32_MAX), 0, 0, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clamp_region(c.in, 1920, 1080), c.out)
        << c.in.x << "," << c.in.y << " " << c.in.width << "x" << c.in.height;
  }
}

TEST(CaptureRegion, ClosesWaitsCapturesTheRegionAndRestoresMain) {
  Rig rig;
  // The monitor is only 60x40, so the region 10,5 20x15 sits wholly inside it and needs no
  // clamping.
  rig.app.windows = {"main", "region-selector"};
  rig.monitors.listings = {std::vector{monitor("DP-1", 60, 40, true)}};
  rig.monitors.shot = screen_picture(60, 40);
  auto png = rig.run(capture_region(rig.env, Region{10, 5, 20, 15}));
  ASSERT_TRUE(png.ok()) << png.error().text();
  // The PNG size depends on the encoder, so the expected line is built from the actual reply.
  const std::string png_line = "[vorlane] encoded PNG: " + std::to_string(png->size()) + " bytes";
  // Expected order: close the overlay, wait 350, list monitors, capture only the area, save the
  // debug image, encode, then restore main last.
  EXPECT_THAT(rig.log, ElementsAreArray(Log{
                           "[vorlane] capture_region called: x=10, y=5, w=20, h=15",
                           "[vorlane] closing selector window before capture",
                           "close region-selector",
                           "wait 350",
                           "[vorlane] window close delay done, starting capture",
                           "list monitors",
                           "[vorlane] found 1 monitors",
                           "[vorlane] capturing from monitor: Ok(60)xOk(40)",
                           "capture DP-1 area 10,5 20x15",
                           "[vorlane] captured image: 60x40",
                           "[vorlane] cropping to: x=10, y=5, w=20, h=15",
                           "[vorlane] debug image saved to " + rig.env.debug_image.string(),
                           png_line,
                           "[vorlane] restoring main window",
                           "show main",
                           "focus main",
                       }));
  // The expected pixels come from cropping a fresh copy of the same picture.
  const auto expected = platform::image::crop(screen_picture(60, 40), 10, 5, 20, 15);
  auto reply = platform::image::decode(*png);
  ASSERT_TRUE(reply.ok());
  EXPECT_EQ(reply->width, 20u);
  EXPECT_EQ(reply->pixels, expected.pixels);
  // One encoding: the debug file holds the reply's bytes.
  EXPECT_EQ(test_support::read_file(rig.env.debug_image), std::string(png->begin(), png->end()));
}

// Only the clamped rectangle is asked of the screen.
TEST(CaptureRegion, AsksTheScreenForTheClampedRectangleOnly) {
  struct Case {
    Region region;
    const char* asked;
  } cases[] = {
      {{-50, 0, 30, 10}, "capture DP-1 area 0,0 30x10"},
      {{0, -5, 10, 100}, "capture DP-1 area 0,0 10x40"},
      {{50, 30, 100, 100}, "capture DP-1 area 50,30 10x10"},
      {{0, 0, 60, 40}, "capture DP-1 area 0,0 60x40"},
  };
  for (const auto& c : cases) {
    Rig rig;
    rig.monitors.listings = {std::vector{monitor("DP-1", 60, 40, true)}};
    rig.monitors.shot = screen_picture(60, 40);
    auto png = rig.run(capture_region(rig.env, c.region));
    ASSERT_TRUE(png.ok()) << c.asked;
    EXPECT_THAT(rig.log, ::testing::Contains(std::string(c.asked)));
  }
}

TEST(CaptureRegion, NoOverlayStillWaitsAndThePrimaryIsCaptured) {
  Rig rig;
  rig.monitors.listings = {std::vector{monitor("A", 800, 600), monitor("B", 60, 40, true)}};
  rig.monitors.shot = screen_picture(60, 40);
  ASSERT_TRUE(rig.run(capture_region(rig.env, Region{0, 0, 10, 10})).ok());
  // `log[1]` comes right after the called line, so with no overlay there is no close step, yet the
  // 350 ms wait stays.
  EXPECT_EQ(rig.log[1], "wait 350");
  // B is primary although A is listed first.
  EXPECT_EQ(rig.monitors.captured->name, "B");
  EXPECT_THAT(rig.log, ::testing::Contains("[vorlane] found 2 monitors"));
  // With no main window, nothing is restored.
  EXPECT_THAT(rig.log, ::testing::Not(::testing::Contains("[vorlane] restoring main window")));
}

TEST(CaptureRegion, WithoutPrimaryTheFirstOfAFreshListingIsCaptured) {
  Rig rig;
  rig.monitors.listings = {std::vector{monitor("A", 800, 600), monitor("B", 60, 40)},
                           std::vector{monitor("C", 60, 40), monitor("D", 60, 40)}};
  rig.monitors.shot = screen_picture(60, 40);
  ASSERT_TRUE(rig.run(capture_region(rig.env, Region{0, 0, 10, 10})).ok());
  // The first listing has no primary, so the capture uses C, the first monitor of the second
  // listing.
  EXPECT_EQ(rig.monitors.captured->name, "C");
  EXPECT_THAT(rig.log, ::testing::Contains("[vorlane] found 2 monitors"));
}

TEST(CaptureRegion, FailuresRestoreMainAndLeaveNoDebugImage) {
  using Listing = core::Result<std::vector<platform::capture::Monitor>>;
  struct Case {
    const char* name;
    std::vector<Listing> listings;
    core::Result<platform::image::RgbaImage> shot;
    Region region;
    const char* text;
  } cases[] = {
      {"listing fails",
       {core::err("no randr")},
       screen_picture(60, 40),
       {0, 0, 10, 10},
       "Screen capture failed: Failed to list monitors: no randr"},
      {"no primary, then empty",
       {std::vector{monitor("A", 60, 40)}, std::vector<platform::capture::Monitor>{}},
       screen_picture(60, 40),
       {0, 0, 10, 10},
       "Screen capture failed: No monitor found"},
      {"no primary, then fails",
       {std::vector<platform::capture::Monitor>{}, core::err("x")},
       screen_picture(60, 40),
       {0, 0, 10, 10},
       "Screen capture failed: No monitor found"},
      {"capture fails",
       {std::vector{monitor("A", 60, 40, true)}},
       core::err("XGetImage failed"),
       {0, 0, 10, 10},
       "Screen capture failed: XGetImage failed"},
      {"x at the edge",
       {std::vector{monitor("A", 60, 40, true)}},
       screen_picture(60, 40),
       {60, 0, 10, 10},
       "Screen capture failed: Selected region has zero size after clamping"},
      {"zero width",
       {std::vector{monitor("A", 60, 40, true)}},
       screen_picture(60, 40),
       {0, 0, 0, 10},
       "Screen capture failed: Selected region has zero size after clamping"},
  };
  for (auto& c : cases) {
    Rig rig;
    rig.app.windows = {"main", "region-selector"};
    rig.monitors.listings.assign(c.listings.begin(), c.listings.end());
    rig.monitors.shot = c.shot;
    auto r = rig.run(capture_region(rig.env, c.region));
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_EQ(r.error().text(), c.text) << c.name;
    // Every failing case still ends by restoring main, even when the failure came before or after
    // the capture.
    EXPECT_THAT(std::vector(rig.log.end() - 2, rig.log.end()), ElementsAre("show main", "focus main")) << c.name;
    // No debug image is written on any failure path.
    EXPECT_FALSE(std::filesystem::exists(rig.env.debug_image)) << c.name;
  }
}

TEST(CaptureRegion, DebugImageFailureIsOnlyAWarning) {
  Rig rig;
  rig.app.windows = {"main"};
  rig.monitors.listings = {std::vector{monitor("DP-1", 60, 40, true)}};
  // The missing subdirectory makes the save fail, while the capture itself succeeds.
  rig.env.debug_image = rig.debug_dir / "missing" / "debug.png";
  rig.monitors.shot = screen_picture(60, 40);
  auto png = rig.run(capture_region(rig.env, Region{0, 0, 10, 10}));
  ASSERT_TRUE(png.ok());
  EXPECT_THAT(rig.log, ::testing::Contains(StartsWith("[vorlane] WARNING: failed to save debug image: ")));
  // After the warning, main is still restored as the last step.
  EXPECT_EQ(rig.log.back(), "focus main");
}

// The registered command: arguments are read before any step, with the shell's texts.
TEST(CaptureRegionCommand, BadArgumentsAreRefusedBeforeAnyStep) {
  core::Runtime runtime(1, 1);
  ManagedServerState state;
  Log log;
  FakeApp app(log);
  app.windows = {"main", "region-selector"};
  // Turns the dispatcher's resolve or reject into a future, so the test blocks on `f.get()` until
  // an answer arrives.
  struct Capture final : core::Responder {
    std::promise<std::pair<bool, std::string>> p;
    void resolve(std::string v) override { p.set_value({true, v}); }
    void reject(std::string e) override { p.set_value({false, e}); }
  };
  // Rows: width -1 is not a u32; 12.5 is a float; x is reported missing even though y and width
  // are bad too; 2147483648 is one past the i32 maximum; height is missing.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"x":0,"y":0,"width":-1,"height":10})",
       "invalid args `width` for command `capture_region`: invalid value: integer `-1`, expected u32"},
      {R"({"x":0,"y":0,"width":12.5,"height":10})",
       "invalid args `width` for command `capture_region`: invalid type: floating point `12.5`, expected u32"},
      {R"({"y":-1,"width":-1,"height":10})",
       "invalid args `x` for command `capture_region`: command capture_region missing required key x"},
      {R"({"x":0,"y":2147483648,"width":1,"height":1})",
       "invalid args `y` for command `capture_region`: invalid value: integer `2147483648`, expected i32"},
      {R"({"x":0,"y":0,"width":10})",
       "invalid args `height` for command `capture_region`: command capture_region missing required key height"},
  };
  for (const auto& [args, expected] : cases) {
    auto responder = std::make_shared<Capture>();
    auto f = responder->p.get_future();
    // `true` means the call was accepted. The outcome arrives only through the responder.
    ASSERT_TRUE(
        dispatch_command(core::Call{"capture_region", core::Payload(nlohmann::json::parse(args)), "main", responder},
                         CommandContext{&app, &state, &runtime}));
    auto [ok, text] = f.get();
    EXPECT_FALSE(ok);
    // The reject text is a JSON-encoded string, so it is compared against `dump()` of the expected
    // message.
    EXPECT_EQ(text, nlohmann::json(expected).dump()) << args;
  }
  // An empty log shows that no window step and no diagnostic line ran for any bad argument.
  EXPECT_TRUE(log.empty());
}

}  // namespace
}  // namespace vorlane::screen
