// One scan under X: a window shows a QR code; start_region_select hides
// `main` and opens the overlay over the monitor, which without a compositor shows a still
// of the screen under its veil; a real drag (xdotool) emits the rectangle; capture_region
// closes the overlay, waits, captures, crops and restores `main`; decode_qr on the bytes
// gives the link. The code changes while the overlay is open, so the decoded link proves
// that the live screen was captured after the overlay was gone. Escape and a window-manager
// close (WM_DELETE_WINDOW) must restore `main` as well, and each cancel reaches the scan
// page as one region-cancelled. On a busy machine the still never shows `main`, which was
// hidden just before it was taken. A modal question on `main` holds `main` alone: the
// overlay still takes its drag and its Escape. With a compositor the overlay is
// transparent: the live screen shows through it.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "shell/app_builder.h"
#include "shell/main_thread.h"
#include "shell/plugins/plugins.h"
#include "tests/integration/screen_fixtures.h"
#include "tests/support/page_reports.h"
#include "tests/support/read_file.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const char* kLink = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=42";
const char* kNextLink = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=43";
// The probe window's white as seen under the veil (#0000004d).
constexpr int kVeiledWhite = 178;
// The root window's colour, and what the veil makes of it.
constexpr unsigned long kRootPixel = 0x2850a0;
constexpr std::array<int, 3> kVeiledRoot = {28, 56, 112};
// The middle of main's place (main is #ddd at 700,300, 400 by 300).
constexpr int kMainMiddleX = 900, kMainMiddleY = 450;
// How long one wait may last: far above what any step takes on a busy machine; it only
// turns a hung run into a failure.
constexpr std::chrono::seconds kPatience{120};

void say(const std::string& line) {
  std::printf("[scan] %s\n", line.c_str());
  std::fflush(stdout);
}

std::filesystem::path scratch;  // the shell's XDG folders for this run

void stop_compositor();
void stop_hogs();

[[noreturn]] void finish(int code) {
  stop_compositor();
  stop_hogs();
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  _exit(code);
}

[[noreturn]] void fail(const std::string& why) {
  say("FAIL: " + why);
  finish(1);
}

// Reports of the pages; the first call also hands over the AppHandle.
test_support::PageReports reports(fail, kPatience);

void expect(bool ok, const std::string& what) {
  if (!ok) fail(what);
  say("ok: " + what);
}

// The test's own X connection, for what the pages cannot see: mapping and geometry.
class XProbe {
 public:
  XProbe() : d_(XOpenDisplay(nullptr)) {
    if (d_ == nullptr) fail("cannot open the X display");
  }
  ~XProbe() { XCloseDisplay(d_); }

  // The viewable window of that title, else the first one (an overlay kept off the screen
  // has its title too).
  Window find(const std::string& title) {
    Window root_ret, parent;
    Window* children = nullptr;
    unsigned n = 0;
    XQueryTree(d_, DefaultRootWindow(d_), &root_ret, &parent, &children, &n);
    Window found = 0;
    bool found_viewable = false;
    for (unsigned i = 0; i < n && !found_viewable; ++i) {
      char* name = nullptr;
      if (XFetchName(d_, children[i], &name) && name != nullptr) {
        if (title == name) {
          XWindowAttributes a{};
          found_viewable = XGetWindowAttributes(d_, children[i], &a) && a.map_state == IsViewable;
          if (found == 0 || found_viewable) found = children[i];
        }
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }
  bool viewable(const std::string& title) {
    Window w = find(title);
    XWindowAttributes a{};
    return w != 0 && XGetWindowAttributes(d_, w, &a) && a.map_state == IsViewable;
  }
  // The red, green and blue of one screen pixel.
  std::array<int, 3> pixel(int x, int y) {
    XImage* image = XGetImage(d_, DefaultRootWindow(d_), x, y, 1, 1, AllPlanes, ZPixmap);
    if (image == nullptr) fail("cannot read the screen");
    const unsigned long p = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return {static_cast<int>((p >> 16) & 0xff), static_cast<int>((p >> 8) & 0xff), static_cast<int>(p & 0xff)};
  }
  XWindowAttributes attributes(const std::string& title) {
    XWindowAttributes a{};
    if (Window w = find(title)) XGetWindowAttributes(d_, w, &a);
    return a;
  }
  // The screen's pixels in the rectangle, as RGBA (the root is 24-bit BGRX under Xvfb).
  platform::image::RgbaImage grab(int rx, int ry, int rw, int rh) {
    XImage* xi = XGetImage(d_, DefaultRootWindow(d_), rx, ry, rw, rh, AllPlanes, ZPixmap);
    if (xi == nullptr || xi->bits_per_pixel != 32) fail("cannot read the screen");
    platform::image::RgbaImage out{static_cast<std::uint32_t>(rw), static_cast<std::uint32_t>(rh), {}};
    for (int y = 0; y < rh; ++y) {
      for (int x = 0; x < rw; ++x) {
        const unsigned long p = XGetPixel(xi, x, y);
        out.pixels.insert(out.pixels.end(), {static_cast<std::uint8_t>(p >> 16), static_cast<std::uint8_t>(p >> 8),
                                             static_cast<std::uint8_t>(p), 255});
      }
    }
    XDestroyImage(xi);
    return out;
  }

  void paint_root(unsigned long pixel) {
    XSetWindowBackground(d_, DefaultRootWindow(d_), pixel);
    XClearWindow(d_, DefaultRootWindow(d_));
    XSync(d_, False);
  }

  // What a window manager sends when the user closes a window.
  void request_close(const std::string& title) {
    Window w = find(title);
    if (w == 0) fail("no window " + title);
    XEvent e{};
    e.xclient.type = ClientMessage;
    e.xclient.window = w;
    e.xclient.message_type = XInternAtom(d_, "WM_PROTOCOLS", False);
    e.xclient.format = 32;
    e.xclient.data.l[0] = static_cast<long>(XInternAtom(d_, "WM_DELETE_WINDOW", False));
    e.xclient.data.l[1] = CurrentTime;
    XSendEvent(d_, w, False, NoEventMask, &e);
    XSync(d_, False);
  }

 private:
  Display* d_;
};

// The bytes the page received (the bridge hands its report's array over as bytes) are a
// PNG of exactly what the screen shows in the region.
void expect_page_bytes_show_the_screen(XProbe& x, const json& bytes, int rx, int ry, int rw, int rh) {
  if (!bytes.is_binary()) fail("the page's bytes did not arrive as bytes: " + bytes.dump().substr(0, 80));
  auto png = platform::image::decode(bytes.get_binary());
  expect(png.ok(), "the page's bytes are a PNG");
  expect(png->width == static_cast<std::uint32_t>(rw) && png->height == static_cast<std::uint32_t>(rh),
         "the PNG has the region's size");
  expect(png->pixels == x.grab(rx, ry, rw, rh).pixels, "the PNG's pixels are the screen's");
}

void run(const std::string& command) {
  say("$ " + command);
  if (std::system(command.c_str()) != 0) fail("command failed: " + command);
}

// Polls until done() holds, for at most the patience (a bound on the clock that only stops a
// hung run, not a count of polls: each poll may take long on a busy machine).
template <class Done>
void wait_until(Done done) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
}

// Until the window shows (or is gone): GTK maps and unmaps asynchronously.
void settle(XProbe& x, const std::string& title, bool viewable) {
  wait_until([&] { return x.viewable(title) == viewable; });
}

bool screen_is_composited() {
  return shell::on_main_wait([] { return gdk_screen_is_composited(gdk_screen_get_default()) != FALSE; });
}

// Until the middle of the probe window shows `value` in every channel, within a rounding
// (the page's first frame reaches the screen a little after the page reports it).
void expect_probe(XProbe& x, int value, const std::string& what) {
  std::array<int, 3> rgb{};
  auto matches = [&] {
    rgb = x.pixel(1150, 100);
    return std::all_of(rgb.begin(), rgb.end(), [&](int c) { return std::abs(c - value) <= 4; });
  };
  wait_until(matches);
  expect(matches(),
         what + " (" + std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + ")");
}

// xcompmgr for the scope of one case; the shell sees it come and go.
class Compositor {
 public:
  Compositor() {
    if (posix_spawnp(&pid_, "xcompmgr", nullptr, nullptr, argv_, environ) != 0) fail("cannot start xcompmgr");
    running = pid_;
    wait_until(screen_is_composited);
    expect(screen_is_composited(), "the shell sees the compositor");
  }
  ~Compositor() {
    stop(pid_);
    running = 0;
    wait_until([] { return !screen_is_composited(); });
  }
  static void stop(pid_t pid) {
    if (pid <= 0) return;
    kill(pid, SIGTERM);
    waitpid(pid, nullptr, 0);
  }
  static inline pid_t running = 0;  // ended by finish() when a case fails

 private:
  pid_t pid_ = 0;
  char* argv_[2] = {const_cast<char*>("xcompmgr"), nullptr};
};

void stop_compositor() { Compositor::stop(Compositor::running); }

// One busy loop per core, each ended by its own time-out should the test die first.
class CpuHogs {
 public:
  CpuHogs() {
    const unsigned n = std::max(2u, std::thread::hardware_concurrency());
    char* argv[] = {const_cast<char*>("timeout"),
                    const_cast<char*>("300"),
                    const_cast<char*>("sh"),
                    const_cast<char*>("-c"),
                    const_cast<char*>("while :; do :; done"),
                    nullptr};
    for (unsigned i = 0; i < n; ++i) {
      pid_t pid = 0;
      if (posix_spawnp(&pid, "timeout", nullptr, nullptr, argv, environ) != 0) fail("cannot start a busy loop");
      running.push_back(pid);
    }
    say("started " + std::to_string(n) + " busy loops");
  }
  ~CpuHogs() { stop(); }
  static void stop() {
    for (pid_t pid : running) {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
    running.clear();
  }
  static inline std::vector<pid_t> running;
};

void stop_hogs() { CpuHogs::stop(); }

// region-cancelled events the scan page must have heard: one per cancel.
int cancels_so_far = 0;

void open_overlay(XProbe& x) {
  reports.app()->emit("scan:start", "null");
  reports.wait_for("overlay-ready");
  const json opened = reports.wait_for("overlay-open");
  // By now a second event of the last cancel would have come as well.
  expect(opened.value("cancels", -1) == cancels_so_far,
         "the scan page heard one region-cancelled per cancel (" + opened.dump() + ")");
  settle(x, "Region Selector", true);
  expect(x.viewable("Region Selector"), "the overlay is shown");
  expect(!x.viewable("Scan Main"), "main is hidden while the overlay is open");
}

void expect_restored(XProbe& x) {
  settle(x, "Scan Main", true);
  expect(x.viewable("Scan Main"), "main is shown again");
  expect(!reports.app()->has_window("region-selector"), "the overlay is gone");
}

void cancel_with_escape(XProbe& x) {
  run("xdotool key Escape");
  reports.wait_for("cancelled");
  ++cancels_so_far;
  expect_restored(x);
}

// A drag around the QR window: the capture of that rectangle decodes to the link shown.
json select_the_code(XProbe& x, const char* link) {
  run("xdotool mousemove 90 90 mousedown 1 mousemove 200 200 mousemove 470 470 mouseup 1");
  json decoded = reports.wait_for("decoded");
  expect(decoded.value("text", "") == link, "decode_qr gives the link (" + decoded.value("text", "") + ")");
  expect(decoded["region"] == json({{"x", 90}, {"y", 90}, {"width", 380}, {"height", 380}}),
         "the region is the dragged rectangle");
  expect_restored(x);
  return decoded;
}

// A click near main's top-left corner, where the question (centred on main) does not lie.
void click_main_corner(XProbe& x) {
  const XWindowAttributes main = x.attributes("Scan Main");
  run("xdotool mousemove " + std::to_string(main.x + 5) + " " + std::to_string(main.y + 5) + " click 1");
}

void drive() {
  reports.wait_for("main-ready");
  reports.wait_for("qr-ready");
  reports.wait_for("painted");
  XProbe x;
  x.paint_root(kRootPixel);

  say("case 1: drag over the QR window");
  open_overlay(x);
  const XWindowAttributes overlay = x.attributes("Region Selector");
  expect(overlay.x == 0 && overlay.y == 0 && overlay.width == 1280 && overlay.height == 800,
         "the overlay covers the monitor");
  expect(!screen_is_composited(), "this screen has no compositor");
  expect_probe(x, kVeiledWhite, "without a compositor the overlay shows the screen as it was, under its veil");
  // The capture must copy the screen as it is once the overlay is gone, not the still.
  reports.app()->emit("scan:next-code", "null");
  reports.wait_for("next-code");
  json decoded = select_the_code(x, kNextLink);
  expect(decoded.value("plainArray", false), "the page receives the PNG as an array of numbers 0 to 255");
  expect_page_bytes_show_the_screen(x, decoded["bytes"], 90, 90, 380, 380);

  say("case 2: Escape");
  open_overlay(x);
  cancel_with_escape(x);

  say("case 3: the window manager closes the overlay");
  open_overlay(x);
  x.request_close("Region Selector");
  reports.wait_for("cancelled");
  ++cancels_so_far;
  expect_restored(x);

  say("case 4: twenty selections on a busy machine; the still never shows main");
  {
    CpuHogs hogs;
    for (int i = 1; i <= 20; ++i) {
      open_overlay(x);
      expect_probe(x, kVeiledWhite, "selection " + std::to_string(i) + ": the overlay shows its still");
      const std::array<int, 3> rgb = x.pixel(kMainMiddleX, kMainMiddleY);
      const bool root =
          std::equal(rgb.begin(), rgb.end(), kVeiledRoot.begin(), [](int a, int b) { return std::abs(a - b) <= 4; });
      expect(root, "selection " + std::to_string(i) + ": where main was, the still shows what lies below it (" +
                       std::to_string(rgb[0]) + "," + std::to_string(rgb[1]) + "," + std::to_string(rgb[2]) + ")");
      cancel_with_escape(x);
    }
  }

  say("case 5: a modal question on main holds main only");
  reports.app()->emit("scan:ask", "null");
  settle(x, "Scan Question", true);
  expect(x.viewable("Scan Question"), "the question is shown");
  const XWindowAttributes question = x.attributes("Scan Question"), main = x.attributes("Scan Main");
  expect(question.x > main.x + 5 && question.y > main.y + 5, "the question leaves main's corner free");
  click_main_corner(x);  // must not reach main's page while the question is open
  open_overlay(x);
  select_the_code(x, kNextLink);
  open_overlay(x);
  cancel_with_escape(x);
  expect(x.viewable("Scan Question"), "the question is still open after Escape in the overlay");
  x.request_close("Scan Question");
  expect(reports.wait_for("answered").value("yes", true) == false, "closing the question answers no");
  click_main_corner(x);
  expect(reports.wait_for("main-click").value("answered", false), "main took no click while its question was open");

  say("case 6: with a compositor the overlay is transparent");
  Compositor compositor;
  open_overlay(x);
  expect_probe(x, kVeiledWhite, "the probe shows through the veil");
  reports.app()->emit("scan:paint", "\"#000\"");
  reports.wait_for("painted");
  expect_probe(x, 0, "the live screen shows through the overlay");
  cancel_with_escape(x);

  say("PASS");
  finish(0);
}

std::string read_fixture(const std::string& name) {
  const char* root = std::getenv("VORLANE_SOURCE_DIR");
  const auto file = std::filesystem::path(root ? root : ".") / "tests/integration/screen_scan" / name;
  if (!std::filesystem::is_regular_file(file)) fail("missing fixture " + name);
  return test_support::read_file(file);
}

shell::Asset html(const std::string& name) {
  std::string text = read_fixture(name);
  return {{text.begin(), text.end()}, "text/html"};
}

vorlane::WindowOptions window(std::string label, std::string url, std::string title, double x, double y, double w,
                              double h) {
  vorlane::WindowOptions o;
  o.label = std::move(label);
  o.url = std::move(url);
  o.title = std::move(title);
  o.x = x;
  o.y = y;
  o.width = w;
  o.height = h;
  o.decorations = false;
  return o;
}

}  // namespace

int main() {
  char tmpl[] = "/tmp/vorlane_screen_scan.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  scratch = tmpl;
  for (const char* var : {"XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) {
    setenv(var, (scratch / var).c_str(), 1);
  }
  const shell::Asset main_page = html("main.html"), qr_page = html("qr.html"), selector = html("selector.html"),
                     probe = html("probe.html");
  const shell::Asset qr_png{vorlane::fixtures::png_of(vorlane::fixtures::qr_gray(kLink, {.module_px = 6})),
                            "image/png"};
  const shell::Asset next_png{vorlane::fixtures::png_of(vorlane::fixtures::qr_gray(kNextLink, {.module_px = 6})),
                              "image/png"};

  shell::AppContext context;
  context.product_name = "VorlaneScanTest";
  context.version = "0.0.0";
  context.identifier = "org.tolmira.scantest";
  context.windows = {{window("qr", "/qr", "Scan QR", 100, 100, 360, 360)},
                     {window("probe", "/probe", "Scan Probe", 1100, 50, 100, 100)},
                     {window("main", "/", "Scan Main", 700, 300, 400, 300)}};
  context.assets = [&](std::string_view path) -> std::optional<shell::Asset> {
    if (path == "/") return main_page;
    if (path == "/qr") return qr_page;
    if (path == "/selector") return selector;
    if (path == "/qr.png") return qr_png;
    if (path == "/qr-next.png") return next_png;
    if (path == "/probe") return probe;
    return std::nullopt;
  };

  shell::AppBuilder builder;
  builder.plugin(shell::plugins::event_plugin())
      .plugin(shell::plugins::dialog_plugin())
      .invoke_handler(
          [state = std::make_shared<vorlane::ManagedServerState>()](core::Call call, const shell::CallServices& shell) {
            const vorlane::CommandContext ctx{&shell.app, state.get(), &shell.runtime};
            if (call.name != "scan_report") return vorlane::dispatch_command(std::move(call), ctx);
            reports.take(call, ctx.app);
            return true;
          });
  auto app = std::move(builder).build(std::move(context));
  if (!app) fail("the shell did not start: " + app.error());
  std::thread(drive).detach();
  app->run();
}
