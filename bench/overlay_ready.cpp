// How long from start_region_select until the overlay takes a drag, with the real pages,
// plug-ins and commands in the shell under X. Drags are sent (xdotool) until the scan page
// asks for the capture; each selection with the overlay the shell keeps between selections
// and, before it, one whose window and page are built anew. Floors of the same run: a bare web view's first script in a
// new window, its page in a web process that is already running (a view related to one that stays open), and in a web
// process of its own. Run it inside scripts/in-xvfb (a private network namespace). Usage: overlay_ready_bench [TRIALS]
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

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "app/startup/app_context.h"
#include "shell/app_builder.h"
#include "shell/bundle/embedded_bundle.h"
#include "shell/main_thread.h"
#include "shell/plugins/plugins.h"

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

class Ignore final : public core::Responder {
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
    vorlane::dispatch_command({"start_region_select", core::Payload(), "main", std::make_shared<Ignore>()}, ctx);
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

// Destroys the overlay that the shell keeps between selections, so that the next selection
// builds its window and page anew, as every selection did before overlays were kept.
void drop_kept_overlay() {
  shell::on_main_wait([] {
    GList* all = gtk_window_list_toplevels();
    for (GList* l = all; l != nullptr; l = l->next) {
      GtkWidget* w = GTK_WIDGET(l->data);
      if (g_strcmp0(gtk_window_get_title(GTK_WINDOW(w)), "Region Selector") == 0 && !gtk_widget_get_visible(w)) {
        gtk_widget_destroy(w);
      }
    }
    g_list_free(all);
  });
}

// A floor: a new view in a new window runs its first script; with `related` its page runs
// in that view's web process, which is running already.
double bare_view_trial(WebKitWebContext* context, WebKitWebView* related) {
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
    auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager",
                                              content, "related-view", related, nullptr));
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
  // The view that stays open: its web process is the warm floor's.
  WebKitWebView* keeper = shell::on_main_wait([bare] {
    auto* view = WEBKIT_WEB_VIEW(g_object_ref_sink(webkit_web_view_new_with_context(bare)));
    webkit_web_view_load_html(view, "<p>kept</p>", "about:blank");
    return view;
  });
  const bool composited = shell::on_main_wait([] { return gdk_screen_is_composited(gdk_screen_get_default()) != 0; });

  std::vector<double> visible, input, new_visible, new_input, warm, cold;
  for (int i = 0; i < trials; ++i) {
    drop_kept_overlay();
    const Trial built = overlay_trial(d);
    new_visible.push_back(built.visible_ms);
    new_input.push_back(built.input_ms);
    const Trial kept = overlay_trial(d);
    visible.push_back(kept.visible_ms);
    input.push_back(kept.input_ms);
    warm.push_back(bare_view_trial(bare, keeper));
    cold.push_back(bare_view_trial(bare, nullptr));
    std::fprintf(report,
                 "trial %2d: kept overlay visible %7.1f ms, takes a drag %7.1f ms; new overlay %7.1f / %7.1f ms; "
                 "bare view first script: warm %7.1f ms, own process %7.1f ms\n",
                 i + 1, kept.visible_ms, kept.input_ms, built.visible_ms, built.input_ms, warm.back(), cold.back());
    std::fflush(report);
  }
  const double budget = 100 + 2 * median(warm);
  std::fprintf(report, "compositor: %s, trials: %d\n", composited ? "yes" : "no", trials);
  std::fprintf(report, "new overlay visible:     mean %7.1f ms, median %7.1f ms\n", mean(new_visible),
               median(new_visible));
  std::fprintf(report, "new overlay takes drag:  mean %7.1f ms, median %7.1f ms\n", mean(new_input), median(new_input));
  std::fprintf(report, "overlay visible:         mean %7.1f ms, median %7.1f ms\n", mean(visible), median(visible));
  std::fprintf(report, "overlay takes a drag:    mean %7.1f ms, median %7.1f ms\n", mean(input), median(input));
  std::fprintf(report, "floor, warm process:     mean %7.1f ms, median %7.1f ms\n", mean(warm), median(warm));
  std::fprintf(report, "floor, own process:      mean %7.1f ms, median %7.1f ms\n", mean(cold), median(cold));
  std::fprintf(report, "budget 100 ms + 2 x warm floor: %.1f ms; takes a drag (median) / budget: %.2f\n", budget,
               median(input) / budget);
  std::fprintf(report, "ratio takes-a-drag / own-process floor (medians): %.2f\n", median(input) / median(cold));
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
      [state = std::make_shared<vorlane::ManagedServerState>()](core::Call call, const shell::CallServices& shell) {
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
