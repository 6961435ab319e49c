// The XRandR monitor source. Headless (no DISPLAY) it must fail with a text; the same
// program also runs under the tests' Xvfb, where it paints the root window and reads it back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include <cstdlib>
#include <memory>

#include "platform/capture/monitors.h"

namespace vorlane::capture {
namespace {

// A DISPLAY that is set but empty counts as no display, for both the headless test and the X
// tests.
bool have_display() {
  const char* d = std::getenv("DISPLAY");
  return d != nullptr && *d != '\0';
}

TEST(FindPrimaryMonitor, FirstFlaggedInListOrder) {
  // B is the first monitor with the primary flag in list order, so C's flag is never looked at.
  std::vector<Monitor> list = {{"A", 0, 0, 1, 1, false, 1}, {"B", 1, 0, 1, 1, true, 1}, {"C", 2, 0, 1, 1, true, 1}};
  EXPECT_EQ(find_primary_monitor(list)->name, "B");
  // When no monitor is flagged the result is empty; the first monitor is not used as a fallback.
  list[1].primary = list[2].primary = false;
  EXPECT_FALSE(find_primary_monitor(list).has_value());
}

TEST(X11Source, WithoutDisplayBothCallsFail) {
  // Runs only headless, so under the tests' Xvfb this case is skipped and the X cases run.
  if (have_display()) GTEST_SKIP() << "runs headless only";
  X11MonitorSource source;
  auto listed = source.monitors();
  ASSERT_FALSE(listed.ok());
  EXPECT_EQ(listed.error(), "No X display: DISPLAY is not set");
  // capture fails with the same text even for a plausible monitor, because no display can be
  // opened.
  auto shot = source.capture(Monitor{"x", 0, 0, 10, 10, true, 1});
  ASSERT_FALSE(shot.ok());
  EXPECT_EQ(shot.error(), "No X display: DISPLAY is not set");
}

// Lets unique_ptr close the X connection on every exit, including a failed ASSERT.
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
  // XSync flushes the drawing and waits for the server, so the source's own connection reads back
  // the painted pixels.
  XSync(d, False);
}

TEST(OnX11, ListsTheScreenAndCapturesWhatIsShown) {
  if (!have_display()) GTEST_SKIP() << "needs the tests' X server";
  std::unique_ptr<Display, DisplayCloser> d(XOpenDisplay(nullptr));
  ASSERT_TRUE(d);
  // Gets the screen size over the test's own connection, to compare it with the monitor the source
  // lists.
  const int sw = DisplayWidth(d.get(), DefaultScreen(d.get())), sh = DisplayHeight(d.get(), DefaultScreen(d.get()));
  // With the split at 100, pixel columns 99 and 100 lie on either side of the colour boundary.
  paint_root(d.get(), 100);

  X11MonitorSource source;
  auto listed = source.monitors();
  ASSERT_TRUE(listed.ok()) << listed.error();
  ASSERT_FALSE(listed->empty());
  // Only the first listed monitor is checked. Under the test server it must cover the whole screen
  // from the origin at scale 1.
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
    // Pixels are row-major with 4 bytes each, in R, G, B, A order. The offset is (y * width + x) *
    // 4; for example, (100, 0) starts at byte 400.
    const std::uint8_t* p = shot->pixels.data() + (std::size_t{y} * shot->width + x) * 4;
    return std::vector<int>{p[0], p[1], p[2], p[3]};
  };
  // Checks both ends of the last red column and of the first blue column, the last taken at the
  // far right. Alpha is always 255.
  EXPECT_EQ(pixel(0, 0), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(99, m.height - 1), (std::vector<int>{255, 0, 0, 255}));
  EXPECT_EQ(pixel(100, 0), (std::vector<int>{0, 0, 255, 255}));
  EXPECT_EQ(pixel(m.width - 1, m.height - 1), (std::vector<int>{0, 0, 255, 255}));
}

TEST(OnX11, RefusesAMonitorOutsideTheScreen) {
  if (!have_display()) GTEST_SKIP() << "needs the tests' X server";
  X11MonitorSource source;
  // An x of 100000 places the monitor beyond any screen edge, so capture must refuse it. Only part
  // of the error text is checked.
  auto shot = source.capture(Monitor{"ghost", 100000, 0, 10, 10, false, 1});
  ASSERT_FALSE(shot.ok());
  EXPECT_THAT(shot.error(), ::testing::HasSubstr("lies outside"));
}

}  // namespace
}  // namespace vorlane::capture
