// The native part of one scan, timed through the real shell: a page calls capture_region
// for a region of a painted X screen and hands the reply to decode_qr, as the scan page
// does. Each row is set against a floor measured in the same run on the same pixels: one
// XGetImage of the region, one fast PNG pass, one Base64 round trip of the PNG and one
// ZXing pass. Needs an X server of at least 1920x1200 (see bench/README.md).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <fcntl.h>
#include <png.h>
#include <sodium.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "app/calls/dispatcher.h"
#include "app/commands/qr_ladder.h"
#include "app/phone/server_state.h"
#include "bench/screen_pictures.h"
#include "core/json/json_writer.h"
#include "platform/capture/monitors.h"
#include "shell/app_builder.h"
#include "shell/plugins/plugins.h"
#include "tests/integration/screen_fixtures.h"
#include "tests/support/page_reports.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

using vorlane::bench::kScreenH;  // the painted part of the screen
using vorlane::bench::kScreenW;
// Every floor step and every page call runs this many times, and the table shows the median; with
// 7 runs that is the fourth of the sorted times.
constexpr int kRepeats = 7;
// Subtracted from each capture time the page reports, so that the capture column holds only the
// work beyond the wait. For example, 420 ms measured is shown as 70 ms.
constexpr double kFixedWaitMs = 350;  // capture_region's wait for the overlay to go
// The text painted as a QR code on both screens; the page's decode_qr and the floor's ZXing pass
// must each return exactly this string, or the run fails.
const char* kLink = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=42";

// main points this at a duplicate of the original stdout before sending fd 1 to /dev/null; a
// failure before that goes to stderr.
int results_fd = 2;             // the table goes here; stdout carries the commands' progress lines
std::filesystem::path scratch;  // the shell's XDG folders for this run

// _exit skips static destructors and stdio flushing while the detached driver and the shell loop
// are still running. That is why the scratch folder is removed here by hand and why out() writes
// straight to the descriptor.
[[noreturn]] void finish(int code) {
  std::error_code ignored;
  std::filesystem::remove_all(scratch, ignored);
  _exit(code);
}

// One raw write per line, so nothing waits in a stdio buffer that _exit would drop; a failed write
// aborts.
void out(const std::string& text) {
  std::string line = text + "\n";
  if (::write(results_fd, line.data(), line.size()) < 0) std::abort();
}

// Called from the driver thread and from main; the reason goes into the results and the process
// ends with code 1.
[[noreturn]] void fail(const std::string& why) {
  out("FAIL: " + why);
  finish(1);
}

// The invoke handler passes every bench_report call here. drive and measure_through_page read them
// with next(), one report for each event they emit.
test_support::PageReports reports(fail, std::chrono::seconds(120));  // in arrival order

// Served at "/". On bench:run it times capture_region, then decode_qr on its reply, and reports
// both times, the reply's length and the decoded text. Any thrown error is reported as step
// "failed", which the driver treats as a wrong text. It reports "ready" once loaded, and drive
// waits for that first.
const char* kPage = R"HTML(<!doctype html>
<html><head><meta charset="utf-8"><title>Scan Timing Bench</title></head><body>
<script>
const V = window.__VORLANE__;
const report = (data) => V.invoke('bench_report', data);
V.on('bench:run', async ({ payload }) => {
  try {
    const t0 = performance.now();
    const imageData = await V.invoke('capture_region', payload);
    const t1 = performance.now();
    const text = await V.invoke('decode_qr', { imageData });
    const t2 = performance.now();
    report({ step: 'calls', capture: t1 - t0, decode: t2 - t1, bytes: imageData.length, text });
  } catch (e) {
    report({ step: 'failed', error: String(e) });
  }
});
// The same trip for the reply that bench_echo holds, with no command work on either side.
V.on('bench:trip', async () => {
  try {
    const t0 = performance.now();
    const imageData = await V.invoke('bench_echo', {});
    await V.invoke('bench_sink', { imageData });
    report({ step: 'trip', trip: performance.now() - t0 });
  } catch (e) {
    report({ step: 'failed', error: String(e) });
  }
});
report({ step: 'ready' });
</script></body></html>)HTML";

// ---- the two screens -------------------------------------------------------------

using vorlane::bench::Rgb;

// Stamps a gray QR code of kLink, 4 px per module, at (120,120), writing the same gray value into
// R, G and B.
void put_code(Rgb& screen) {
  const auto code = vorlane::fixtures::qr_gray(kLink, {.module_px = 4});
  constexpr int at = 120;
  for (std::uint32_t y = 0; y < code.height; ++y) {
    for (std::uint32_t x = 0; x < code.width; ++x) {
      std::uint8_t* p = &screen[((at + y) * kScreenW + at + x) * 3];
      p[0] = p[1] = p[2] = code.pixels[y * code.width + x];
    }
  }
}

Rgb text_screen() {
  Rgb s = vorlane::bench::text_screen();
  put_code(s);
  return s;
}

Rgb photo_screen() {
  Rgb s = vorlane::bench::photo_screen();
  put_code(s);
  return s;
}

// ---- X: painting the screen and the XGetImage floor ---------------------------------

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Makes the picture the root window's background, so that it stays on the screen.
void paint_root(Display* d, const Rgb& screen) {
  const int sc = DefaultScreen(d);
  const Window root = RootWindow(d, sc);
  const int w = DisplayWidth(d, sc), h = DisplayHeight(d, sc);
  // A zeroed 4-byte-per-pixel buffer the size of the whole display, so any part outside the
  // picture is black; XDestroyImage frees it below.
  auto* data = static_cast<char*>(std::calloc(std::size_t(w) * h, 4));
  // Only the overlap of picture and display is copied. main has already checked that the display
  // holds the whole picture.
  for (int y = 0; y < std::min(h, kScreenH); ++y) {
    for (int x = 0; x < std::min(w, kScreenW); ++x) {
      const std::uint8_t* p = &screen[(std::size_t(y) * kScreenW + x) * 3];
      auto* q = reinterpret_cast<std::uint8_t*>(data) + (std::size_t(y) * w + x) * 4;
      // The picture is RGB; the bytes are stored blue, green, red, the same order grab reads back.
      q[0] = p[2];
      q[1] = p[1];
      q[2] = p[0];
    }
  }
  XImage* xi = XCreateImage(d, DefaultVisual(d, sc), 24, ZPixmap, 0, data, w, h, 32, 0);
  Pixmap pm = XCreatePixmap(d, root, w, h, 24);
  GC gc = XCreateGC(d, pm, 0, nullptr);
  XPutImage(d, pm, gc, xi, 0, 0, 0, 0, w, h);
  // The server keeps the pixmap as the background after XFreePixmap. XClearWindow repaints the
  // root with it, and XSync waits until the server has done so, so the next grab sees the new
  // screen.
  XSetWindowBackgroundPixmap(d, root, pm);
  XClearWindow(d, root);
  XFreeGC(d, gc);
  XFreePixmap(d, pm);
  XDestroyImage(xi);  // frees data
  XSync(d, False);
}

struct Region {
  int x, y, w, h;
};

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

// Takes a copy because it sorts. Element size/2 is the middle one for an odd count; callers always
// pass kRepeats values.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// The floor's steps, each timed alone on the region's pixels.
struct Floor {
  // Milliseconds, each the median of kRepeats runs of that step alone.
  double xgetimage = 0, png = 0, base64 = 0, zxing = 0;
  double total() const { return xgetimage + png + base64 + zxing; }
};

// Only the XGetImage call is timed, and only when `ms` is given. The conversion to RGBA, which
// assumes 4 bytes per pixel in blue, green, red order, stays outside the timer. Rows are stepped
// by bytes_per_line because the server may pad them.
platform::image::RgbaImage grab(Display* d, const Region& r, double* ms) {
  const auto t0 = Clock::now();
  XImage* xi = XGetImage(d, DefaultRootWindow(d), r.x, r.y, r.w, r.h, AllPlanes, ZPixmap);
  if (ms) *ms = ms_since(t0);
  if (!xi) fail("XGetImage failed");
  platform::image::RgbaImage img{std::uint32_t(r.w), std::uint32_t(r.h),
                                 std::vector<std::uint8_t>(std::size_t(r.w) * r.h * 4)};
  for (int y = 0; y < r.h; ++y) {
    const auto* row = reinterpret_cast<const std::uint8_t*>(xi->data) + std::size_t(y) * xi->bytes_per_line;
    for (int x = 0; x < r.w; ++x) {
      std::uint8_t* q = &img.pixels[(std::size_t(y) * r.w + x) * 4];
      q[0] = row[x * 4 + 2];
      q[1] = row[x * 4 + 1];
      q[2] = row[x * 4];
      q[3] = 255;
    }
  }
  XDestroyImage(xi);
  return img;
}

// libpng's simplified writer with its fast flag, into a buffer of the largest size.
std::vector<std::uint8_t> fast_png(const platform::image::RgbaImage& img) {
  png_image pi{};
  pi.version = PNG_IMAGE_VERSION;
  pi.width = img.width;
  pi.height = img.height;
  pi.format = PNG_FORMAT_RGBA;
  pi.flags = PNG_IMAGE_FLAG_FAST;
  // An upper bound for the encoded size, so that one write always fits. `size` comes back as the
  // real length, and the buffer is shrunk to it.
  png_alloc_size_t size = PNG_IMAGE_PNG_SIZE_MAX(pi);
  std::vector<std::uint8_t> buf(size);
  if (!png_image_write_to_memory(&pi, buf.data(), &size, 0, img.pixels.data(), 0, nullptr)) fail(pi.message);
  buf.resize(size);
  png_image_free(&pi);
  return buf;
}

// Each repetition grabs again and then times the PNG pass, the Base64 round trip and the ZXing
// pass separately. The gray conversion for ZXing and all checks stay outside the timers.
Floor measure_floor(Display* d, const Region& r) {
  std::vector<double> xg, png, b64, zx;
  for (int i = 0; i < kRepeats; ++i) {
    double t = 0;
    const auto img = grab(d, r, &t);
    xg.push_back(t);

    auto t0 = Clock::now();
    const auto bytes = fast_png(img);
    png.push_back(ms_since(t0));

    t0 = Clock::now();
    // The encoded length counts a terminating NUL, which is why one less character is passed to
    // the decoder below.
    std::string text(sodium_base64_ENCODED_LEN(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(text.data(), text.size(), bytes.data(), bytes.size(), sodium_base64_VARIANT_ORIGINAL);
    std::vector<std::uint8_t> back(bytes.size());
    std::size_t n = 0;
    sodium_base642bin(back.data(), back.size(), text.data(), text.size() - 1, nullptr, &n, nullptr,
                      sodium_base64_VARIANT_ORIGINAL);
    b64.push_back(ms_since(t0));
    if (n != bytes.size()) fail("base64 round trip lost bytes");

    const auto gray = platform::image::to_gray(img);
    t0 = Clock::now();
    auto text_found = vorlane::qr::try_decode_qr(gray);
    zx.push_back(ms_since(t0));
    // The floor must read the same link as the page, so that both sides do comparable work.
    if (text_found != std::string(kLink)) fail("the floor's ZXing pass did not read the code");
  }
  return {median(xg), median(png), median(b64), median(zx)};
}

// ---- the calls through the page -----------------------------------------------------

// What bench_echo replies: the JSON of the region's PNG.
std::mutex echo_mutex;
// Starts as an empty JSON array until measure_through_page stores the region's PNG. echo_mutex
// guards it because the shell's handler reads it on another thread.
std::string echo_json = "[]";

// Medians in milliseconds; `bytes` is the length of the page's last capture reply.
struct PageTimes {
  double capture = 0, decode = 0, trip = 0;
  std::size_t bytes = 0;
};

// First times capture_region and decode_qr through the page. Then it rebuilds the same PNG
// natively, stores it as bench_echo's reply and times bench:trip, so that `trip` measures only the
// transport of a reply of that size.
PageTimes measure_through_page(const Region& r) {
  std::vector<double> cap, dec, trip;
  PageTimes times;
  for (int i = 0; i < kRepeats; ++i) {
    reports.app()->emit("bench:run", json({{"x", r.x}, {"y", r.y}, {"width", r.w}, {"height", r.h}}).dump());
    json rep = reports.next();
    // A failed report has no "text", so it fails here with the whole report shown.
    if (rep.value("text", "") != kLink) fail("decode_qr did not give the link: " + rep.dump());
    cap.push_back(rep["capture"].get<double>() - kFixedWaitMs);
    dec.push_back(rep["decode"].get<double>());
    times.bytes = rep["bytes"].get<std::size_t>();
  }
  // The reply's bytes again (the debug file's fixed name is shared with any other run).
  platform::capture::X11MonitorSource source;
  auto monitors = source.monitors();
  if (!monitors || monitors->empty()) fail("no monitor");
  auto shot = source.capture_area(monitors->front(),
                                  {std::uint32_t(r.x), std::uint32_t(r.y), std::uint32_t(r.w), std::uint32_t(r.h)});
  if (!shot) fail(shot.error());
  const auto png = *platform::image::encode_png(*shot);
  // A different PNG length means different pixels, so the trip would not carry a reply of the same
  // size.
  if (png.size() != times.bytes) fail("the screen changed during the run");
  {
    std::lock_guard lock(echo_mutex);
    echo_json = core::byte_array_json(png);
  }
  for (int i = 0; i < kRepeats; ++i) {
    reports.app()->emit("bench:trip", "null");
    trip.push_back(reports.next()["trip"].get<double>());
  }
  times.capture = median(cap);
  times.decode = median(dec);
  times.trip = median(trip);
  return times;
}

// Runs on a detached thread while app->run holds the main thread, and ends the whole process
// through finish(0) once the table is written.
void drive() {
  if (reports.next().value("step", "") != "ready") fail("the page did not start");
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) fail("cannot open the X display");
  out("| screen | region | PNG | calls beyond the wait (capture_region + decode_qr) | floor (XGetImage + PNG pass + "
      "Base64 round trip + ZXing pass) | ratio | the same JSON through bridge and page, no command |");
  out("|---|---|---|---|---|---|---|");
  const std::pair<const char*, std::function<Rgb()>> screens[] = {{"text-like", text_screen},
                                                                  {"photo-like", photo_screen}};
  // A 300x300 crop near the code, and the whole painted area.
  const Region regions[] = {{40, 40, 300, 300}, {0, 0, kScreenW, kScreenH}};
  for (const auto& [name, make] : screens) {
    paint_root(d.get(), make());
    std::this_thread::sleep_for(200ms);
    for (const Region& r : regions) {
      const Floor f = measure_floor(d.get(), r);
      const PageTimes times = measure_through_page(r);
      // Both parts already exclude the fixed wait. The ratio column divides this by the floor: for
      // example, 70 + 30 ms against a 25 ms floor gives 4.0.
      const double total = times.capture + times.decode;
      // bytes / 1000 is integer division, so KB here means whole thousands of bytes.
      out(
          fmt::format("| {} | {}x{} | {} KB | {:.0f} ms ({:.0f} + {:.0f}) "
                      "| {:.1f} ms ({:.1f} + {:.1f} + {:.2f} + {:.1f}) | {:.1f} | {:.0f} ms |",
                      name, r.w, r.h, times.bytes / 1000, total, times.capture, times.decode, f.total(), f.xgetimage,
                      f.png, f.base64, f.zxing, total / f.total(), times.trip));
    }
  }
  finish(0);
}

}  // namespace

int main() {
  // libsodium must be initialised before the Base64 calls in measure_floor.
  if (sodium_init() < 0) return 1;
  // The commands print progress lines on stdout; the table goes to the original stdout.
  results_fd = ::dup(1);
  const int null_fd = ::open("/dev/null", O_WRONLY);
  ::dup2(null_fd, 1);
  ::close(null_fd);

  DisplayPtr probe(XOpenDisplay(nullptr));
  if (!probe) fail("no X display (run under Xvfb, see bench/README.md)");
  const int sw = DisplayWidth(probe.get(), 0), sh = DisplayHeight(probe.get(), 0);
  // The extra 300 px hold the bench window: it starts at kScreenW + 10 and is 280 wide, so it ends
  // at kScreenW + 290.
  if (sw < kScreenW + 300 || sh < kScreenH) fail(fmt::format("the screen of {}x{} is too small", sw, sh));
  probe.reset();

  char tmpl[] = "/tmp/vorlane_scan_timing_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) return 1;
  scratch = tmpl;
  // Each XDG variable points at a folder inside scratch named after it, so the shell's files land
  // there and finish removes them.
  for (const char* var : {"XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME"}) setenv(var, (scratch / var).c_str(), 1);

  const shell::Asset page{{kPage, kPage + std::strlen(kPage)}, "text/html"};
  shell::AppContext context;
  context.product_name = "ScanTimingBench";
  context.version = "0.0.0";
  context.identifier = "org.tolmira.scantimingbench";
  vorlane::WindowOptions main_window;
  main_window.label = "main";
  main_window.url = "/";
  main_window.title = "Scan Timing Bench";
  main_window.x = kScreenW + 10;  // beside the painted part, never in a capture
  main_window.y = 10;
  main_window.width = 280;
  main_window.height = 200;
  main_window.decorations = false;
  context.windows = {shell::WindowConfig{main_window}};
  // Only "/" has content; any other path gets no asset.
  context.assets = [&](std::string_view path) -> std::optional<shell::Asset> {
    if (path == "/") return page;
    return std::nullopt;
  };

  shell::AppBuilder builder;
  builder.plugin(shell::plugins::event_plugin())
      .invoke_handler(
          [state = std::make_shared<vorlane::ManagedServerState>()](core::Call call, const shell::CallServices& shell) {
            const vorlane::CommandContext ctx{&shell.app, state.get(), &shell.runtime};
            if (call.name == "bench_echo") {
              std::lock_guard lock(echo_mutex);
              call.responder->resolve(echo_json);
              return true;
            }
            if (call.name == "bench_sink") {
              call.responder->resolve("null");
              return true;
            }
            // Every name other than the two bench names and bench_report goes to the application's
            // own dispatcher; bench_report goes to `reports`.
            if (call.name != "bench_report") return vorlane::dispatch_command(std::move(call), ctx);
            reports.take(call, ctx.app);
            return true;
          });
  auto app = std::move(builder).build(std::move(context));
  if (!app) fail("the shell did not start: " + app.error());
  // app->run blocks this thread, so drive runs alongside it and ends the process itself.
  std::thread(drive).detach();
  app->run();
}
