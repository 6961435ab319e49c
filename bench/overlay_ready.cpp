// How long from start_region_select until the overlay takes a drag, with the real pages,
// plug-ins and commands in the shell under X. Drags are sent (xdotool) until the scan page
// asks for the capture; the baseline of the same run is a bare web view's first script in
// a web process of its own. Run it inside scripts/in-xvfb (a private network namespace).
// Usage: overlay_ready_bench [TRIALS]
#include <X11/Xlib.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <numeric>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "app/app_context.h"
#include "shell/app_builder.h"
#include "shell/bundle/embedded_bundle.h"
#include "shell/main_thread.h"
#include "shell/plugins/plugins.h"
#include "src/lib/dispatcher.h"
#include "src/websocket/server_state.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

[[noreturn]] void give_up(const char* why) {
  std::fprintf(stderr, "overlay_ready_bench: %s\n", why);
  std::fflush(nullptr);
  _exit(1);
}

// What the handler saw, for the driver thread.
struct Observed {
  std::mutex mutex;
  std::condition_variable cv;
  std::optional<vorlane::CommandContext> context;
  std::optional<Clock::time_point> capture_asked;
  int settings_loads = 0;

  template <class Pred>
  void wait(Pred pred, std::chrono::seconds guard, const char* what) {
    std::unique_lock lock(mutex);
    if (!cv.wait_for(lock, guard, pred)) give_up(what);
  }
};

Observed observed;
FILE* report = stdout;  // the application's own lines go to /dev/null

class Ignore final : public vorlane::Responder {
 public:
  void resolve(std::string) override {}
  void reject(std::string) override {}
};

bool viewable(Display* d, const char* title) {
  Window root_ret, parent;
  Window* children = nullptr;
  unsigned n = 0;
  bool found = false;
  XQueryTree(d, DefaultRootWindow(d), &root_ret, &parent, &children, &n);
  for (unsigned i = 0; i < n && !found; ++i) {
    char* name = nullptr;
    if (XFetchName(d, children[i], &name) && name != nullptr) {
      XWindowAttributes a{};
      found = std::string_view(name) == title && XGetWindowAttributes(d, children[i], &a) && a.map_state == IsViewable;
      XFree(name);
    }
  }
  if (children) XFree(children);
  return found;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct Trial {
  double visible_ms;
  double input_ms;
};

// One selection: start, drag until the scan page asks for the capture, let the scan end.
Trial overlay_trial(Display* d) {
  {
    std::lock_guard lock(observed.mutex);
    observed.capture_asked.reset();
  }
  const vorlane::CommandContext ctx = *observed.context;
  const Clock::time_point start = Clock::now();
  shell::on_main([ctx] {
    vorlane::dispatch_command({"start_region_select", vorlane::Payload(), "main", std::make_shared<Ignore>()}, ctx);
  });
  std::optional<Clock::time_point> visible;
  for (;;) {
    if (!visible && viewable(d, "Region Selector")) visible = Clock::now();
    if (visible &&
        std::system("xdotool mousemove 200 200 mousedown 1 mousemove 300 300 mousemove 420 420 mouseup 1") != 0) {
      give_up("xdotool failed");
    }
    std::unique_lock lock(observed.mutex);
    if (observed.cv.wait_for(lock, 20ms, [] { return observed.capture_asked.has_value(); })) break;
    if (Clock::now() - start > 60s) give_up("the overlay never took a drag");
  }
  const Clock::time_point input = *observed.capture_asked;
  // The capture restores `main`; the decode then fails (no code on screen) and the page rests.
  while (!viewable(d, "Vorlane - ZRA Invoice Scanner")) std::this_thread::sleep_for(20ms);
  std::this_thread::sleep_for(800ms);
  return {ms((visible ? *visible : input) - start), ms(input - start)};
}

// The floor: a new view in a web context of its own runs its first script.
double bare_view_trial(WebKitWebContext* context) {
  struct Run {
    std::atomic<bool> done{false};
    Clock::time_point start, first_script;
    GtkWidget* window = nullptr;
  } run;
  shell::on_main([&] {
    WebKitUserContentManager* content = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(content, "bench");
    g_signal_connect(content, "script-message-received::bench",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult*, gpointer data) {
                       auto* r = static_cast<Run*>(data);
                       r->first_script = Clock::now();
                       r->done = true;
                     }),
                     &run);
    run.start = Clock::now();
    auto* view = WEBKIT_WEB_VIEW(
        g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", content, nullptr));
    g_object_unref(content);
    run.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(run.window), 300, 200);
    gtk_container_add(GTK_CONTAINER(run.window), GTK_WIDGET(view));
    webkit_web_view_load_html(view, "<script>webkit.messageHandlers.bench.postMessage(1)</script>", "about:blank");
    gtk_widget_show_all(run.window);
  });
  const Clock::time_point guard = Clock::now() + 60s;
  while (!run.done) {
    if (Clock::now() > guard) give_up("the bare view never ran its script");
    std::this_thread::sleep_for(5ms);
  }
  shell::on_main_wait([&] { gtk_widget_destroy(run.window); });
  std::this_thread::sleep_for(300ms);
  return ms(run.first_script - run.start);
}

double mean(const std::vector<double>& v) { return std::accumulate(v.begin(), v.end(), 0.0) / v.size(); }

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

void drive(int trials) {
  observed.wait([] { return observed.settings_loads >= 2; }, 60s, "the scan page never loaded its settings");
  std::this_thread::sleep_for(4s);  // past the frame's start-up update check
  Display* d = XOpenDisplay(nullptr);
  if (d == nullptr) give_up("no X display");
  WebKitWebContext* bare = shell::on_main_wait([] { return webkit_web_context_new(); });
  const bool composited = shell::on_main_wait([] { return gdk_screen_is_composited(gdk_screen_get_default()) != 0; });

  std::vector<double> visible, input, floor;
  for (int i = 0; i < trials; ++i) {
    const Trial t = overlay_trial(d);
    visible.push_back(t.visible_ms);
    input.push_back(t.input_ms);
    floor.push_back(bare_view_trial(bare));
    std::fprintf(report,
                 "trial %2d: overlay visible %7.1f ms, takes a drag %7.1f ms; bare view first script %7.1f ms\n", i + 1,
                 t.visible_ms, t.input_ms, floor.back());
    std::fflush(report);
  }
  std::fprintf(report, "compositor: %s, trials: %d\n", composited ? "yes" : "no", trials);
  std::fprintf(report, "overlay visible:      mean %7.1f ms, median %7.1f ms\n", mean(visible), median(visible));
  std::fprintf(report, "overlay takes a drag: mean %7.1f ms, median %7.1f ms\n", mean(input), median(input));
  std::fprintf(report, "bare view (floor):    mean %7.1f ms, median %7.1f ms\n", mean(floor), median(floor));
  std::fprintf(report, "ratio takes-a-drag / floor (medians): %.2f\n", median(input) / median(floor));
  std::fflush(nullptr);
  _exit(0);
}

}  // namespace

int main(int argc, char** argv) {
  const int trials = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  report = fdopen(dup(STDOUT_FILENO), "w");
  const int quiet = open("/dev/null", O_WRONLY);
  if (report == nullptr || quiet < 0 || dup2(quiet, STDOUT_FILENO) < 0) give_up("cannot set up the report");
  char tmpl[] = "/tmp/vorlane_overlay_bench.XXXXXX";
  if (mkdtemp(tmpl) == nullptr) give_up("no scratch folder");
  for (const char* var : {"XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME"}) {
    setenv(var, (std::filesystem::path(tmpl) / var).c_str(), 1);
  }

  shell::AppBuilder builder;
  for (shell::Plugin& plugin : shell::plugins::application_plugins()) builder.plugin(std::move(plugin));
  builder.invoke_handler(
      [state = std::make_shared<vorlane::ManagedServerState>()](vorlane::Call call, const shell::CallServices& shell) {
        const vorlane::CommandContext ctx{&shell.app, state.get(), &shell.runtime};
        {
          std::lock_guard lock(observed.mutex);
          observed.context = ctx;
          if (call.name == "load_settings") ++observed.settings_loads;
          if (call.name == "capture_region" && !observed.capture_asked) observed.capture_asked = Clock::now();
        }
        observed.cv.notify_all();
        return vorlane::dispatch_command(std::move(call), ctx);
      });
  auto app = std::move(builder).build(vorlane::build_app_context(vorlane_page_bundle_tables()));
  if (!app) give_up(app.error().c_str());
  std::thread(drive, trials).detach();
  app->run();
}
