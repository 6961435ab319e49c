// The monitor sources. Headless (no DISPLAY) the XRandR one must fail with a text; the
// same program also runs under the tests' Xvfb, where it paints the root window and reads
// it back, whole and by area.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

#include "platform/capture/monitors.h"

namespace platform::capture {
namespace {

// A DISPLAY set to an empty string counts as absent; this picks between the headless test and the
// tests that need the X server.
bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

// "B" and "C" are both flagged, and the earlier one wins. With every flag cleared, the result is
// an empty optional.
TEST(FindPrimaryMonitor, FirstFlaggedInListOrder) {
  std::vector<Monitor> list = {{"A", 0, 0, 1, 1, false, 1}, {"B", 1, 0, 1, 1, true, 1}, {"C", 2, 0, 1, 1, true, 1}};
  EXPECT_EQ(find_primary_monitor(list)->name, "B");
  list[1].primary = list[2].primary = false;
  EXPECT_FALSE(find_primary_monitor(list).has_value());
}

// A source that can only copy whole monitors: the area comes from a crop of that copy.
class WholeMonitorSource final : public MonitorSource {
 public:
  // Returns no monitors; these tests use only capture and capture_area.
  core::Result<std::vector<Monitor>> monitors() override { return std::vector<Monitor>{}; }
  // Each pixel's red byte is its row-major index cut to 8 bits, with alpha 255. On a 4x3 monitor,
  // pixel (1,1) has index 1*4+1 = 5, so a crop can be checked by its red values.
  core::Result<platform::image::RgbaImage> capture(const Monitor& m) override {
    ++captures;
    platform::image::RgbaImage img{m.width, m.height, {}};
    for (std::uint32_t i = 0; i < m.width * m.height; ++i) {
      img.pixels.insert(img.pixels.end(), {std::uint8_t(i), 0, 0, 255});
    }
    return img;
  }
  // Counts capture calls, so the test can see that capture_area went through capture.
  int captures = 0;
};

TEST(MonitorSource, AreaIsCutFromTheWholeMonitor) {
  WholeMonitorSource source;
  const Monitor m{"A", 0, 0, 4, 3, true, 1};
  // A 2x2 area at (1,1) on a 4-wide monitor takes columns 1 and 2 of rows 1 and 2, which are
  // indices 5, 6, 9 and 10.
  auto area = source.capture_area(m, MonitorArea{1, 1, 2, 2});
  ASSERT_TRUE(area.ok()) << area.error();
  EXPECT_EQ(area->width, 2u);
  EXPECT_EQ(area->height, 2u);
  EXPECT_THAT(area->pixels, ::testing::ElementsAre(5, 0, 0, 255, 6, 0, 0, 255, 9, 0, 0, 255, 10, 0, 0, 255));

  // A zero-sized area succeeds with no pixels.
  auto empty = source.capture_area(m, MonitorArea{});
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->width * empty->height, 0u);
  // Two captures so far: the 2x2 area and the empty one.
  EXPECT_EQ(source.captures, 2);  // the monitor is checked by a capture even for nothing

  // Starting at x = 3 with width 2 reaches x = 5, past the monitor's width of 4, so the area is
  // refused.
  auto outside = source.capture_area(m, MonitorArea{3, 0, 2, 1});
  ASSERT_FALSE(outside.ok());
  EXPECT_EQ(outside.error(), "Area 2x1 at (3,0) lies outside the 4x3 monitor");
}

TEST(X11Source, WithoutDisplayBothCallsFail) {
  if (have_display()) GTEST_SKIP() << "runs headless only";
  // Headless, listing, capture and capture_area all report the same missing-display text.
  X11MonitorSource source;
  auto listed = source.monitors();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "No X display: DISPLAY is not set");
  auto shot = source.capture(Monitor{"x", 0, 0, 10, 10, true, 1});
  ASSERT_FALSE(shot.ok());
  EXPECT_EQ(shot.error(), "No X display: DISPLAY is not set");
  auto area = source.capture_area(Monitor{"x", 0, 0, 10, 10, true, 1}, MonitorArea{0, 0, 1, 1});
  ASSERT_FALSE(area.ok());
  EXPECT_EQ(area.error(), "No X display: DISPLAY is not set");
}

// Lets unique_ptr close the connection on every exit, including the early return of a failed
// ASSERT.
struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};

// Paints the root window: left half pure red, right half (from x = split) pure blue.
void paint_root(Display* d, int split) {
  const int screen = DefaultScreen(d);
  const Window root = RootWindow(d, screen);
  GC gc = XCreateGC(d, root, 0, nullptr);
  XSetForeground(d, gc, 0xff0000);
  XFillRectangle(d, root, gc, 0, 0, split, DisplayHeight(d, screen));
  XSetForeground(d, gc, 0x0000ff);
  XFillRectangle(d, root, gc, split, 0, DisplayWidth(d, screen) - split, DisplayHeight(d, screen));
  XFreeGC(d, gc);
  // Waits until the server has done the painting, so the source reads the painted root through its
  // own connection.
  XSync(d, False);
}

TEST(OnX11, ListsTheScreenAndCapturesWhatIsShown) {
  if (!have_display()) GTEST_SKIP() << "needs the tests' X server";
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  ASSERT_TRUE(d);
  const int sw = DisplayWidth(d.get(), DefaultScreen(d.get())), sh = DisplayHeight(d.get(), DefaultScreen(d.get()));
  // Columns 0 to 99 become red; blue starts at column 100.
  paint_root(d.get(), 100);

  X11MonitorSource source;
  auto listed = source.monitors();
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_FALSE(listed->empty());
  // The first monitor is expected to cover the whole screen from the origin.
  const Monitor& m = listed->front();
  EXPECT_EQ(m.x, 0);
  EXPECT_EQ(m.y, 0);
  EXPECT_EQ(m.width, static_cast<std::uint32_t>(sw));
  EXPECT_EQ(m.height, static_cast<std::uint32_t>(sh));
  EXPECT_EQ(m.scale, 1.0);

  auto shot = source.capture(m);
  ASSERT_TRUE(shot.ok()) << shot.error();
  ASSERT_EQ(shot->width, m.width);
  ASSERT_EQ(shot->height, m.height);
  auto pixel = [&](std::uint32_t x, std::uint32_t y) {
    // The byte offset is (y * width + x) * 4, with y widened to size_t first. For example, pixel
    // (100,0) starts at byte 400.
    const std::uint8_t* p = shot->pixels.data() + (std::size_t{y} * shot->width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Checks the last red column and the first blue one, each at opposite corners.
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(99, m.height - 1), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(100, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(m.width - 1, m.height - 1), (std::vector<int>{0, 0, 255, 255}));
}

// The area is copied alone from the server and equals that part of a whole copy.
TEST(OnX11, CapturesAnAreaAcrossTheSplit) {
  if (!have_display()) GTEST_SKIP() << "needs the tests' X server";
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  ASSERT_TRUE(d);
  paint_root(d.get(), 100);
  X11MonitorSource source;
  auto listed = source.monitors();
  ASSERT_TRUE(listed.ok()) << listed.error();
  const Monitor& m = listed->front();

  // The area spans columns 90 to 109 of rows 5 to 7. So within a row, index 9 is column 99, the
  // last red one, and index 10 is column 100, the first blue one.
  auto area = source.capture_area(m, MonitorArea{90, 5, 20, 3});
  ASSERT_TRUE(area.ok()) << area.error();
  ASSERT_EQ(area->width, 20u);
  ASSERT_EQ(area->height, 3u);
  auto whole = source.capture(m);
  ASSERT_TRUE(whole.ok()) << whole.error();
  // The area copied alone must equal the same crop of a whole-monitor copy.
  EXPECT_EQ(area->pixels, platform::image::crop(*whole, 90, 5, 20, 3).pixels);
  const std::uint8_t* left = area->pixels.data() + 9 * 4;
  const std::uint8_t* right = area->pixels.data() + 10 * 4;
  EXPECT_EQ(std::vector<int>(left, left + 4), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(std::vector<int>(right, right + 4), (std::vector<int>{0, 0, 255, 255}));

  // Starting 5 columns before the right edge with width 10 runs 5 columns past it.
  auto past_edge = source.capture_area(m, MonitorArea{m.width - 5, 0, 10, 1});
  ASSERT_FALSE(past_edge.ok());
  EXPECT_THAT(past_edge.error(), ::testing::HasSubstr("lies outside"));
}

TEST(OnX11, RefusesAMonitorOutsideTheScreen) {
  if (!have_display()) GTEST_SKIP() << "needs the tests' X server";
  X11MonitorSource source;
  // A monitor placed far to the right of the screen is refused by capture.
  auto shot = source.capture(Monitor{"ghost", 100000, 0, 10, 10, false, 1});
  ASSERT_FALSE(shot.ok());
  EXPECT_THAT(shot.error(), ::testing::HasSubstr("lies outside"));
  // Even an empty area fails, because capture_area checks the monitor first.
  auto area = source.capture_area(Monitor{"ghost", 100000, 0, 10, 10, false, 1}, MonitorArea{});
  ASSERT_FALSE(area.ok());
  EXPECT_THAT(area.error(), ::testing::HasSubstr("lies outside"));
}

}  // namespace
}  // namespace platform::capture
