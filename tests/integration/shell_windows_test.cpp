// The shell under X: windows built from options through the AppHandle from a worker
// thread, the app:// scheme as pages see it, events in order, confirm(), and the clipboard.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "shell/app_builder.h"

namespace {

std::optional<shell::App> app;

// The module import sets window.moduleAnswer to 42 only once /m.js has loaded, so tests use it as
// the sign that a fresh page finished loading.
constexpr std::string_view kPage =
    "<!doctype html><title>page</title>"
    "<script type=module>import { answer } from '/m.js'; window.moduleAnswer = answer;</script>";

std::optional<shell::Asset> resolve(std::string_view path) {
  auto asset = [](std::string_view text, const char* mime) {
    return shell::Asset{std::vector<std::uint8_t>(text.begin(), text.end()), mime};
  };
  // "/selector" serves the same page, so a page that reloads on that route still gets its module
  // and bridge.
  if (path == "/" || path == "/selector") return asset(kPage, "text/html");
  // A JavaScript MIME type is needed for the browser to run it as a module.
  if (path == "/m.js") return asset("export const answer = 41 + 1;", "text/javascript");
  if (path == "/data.json") return asset(R"({"a":1})", "application/json");
  // Any other path gets no asset; the fetch of '/missing' then rejects.
  return std::nullopt;
}

shell::AppContext test_context() {
  shell::AppContext context;
  context.product_name = "ShellTest";
  context.identifier = "org.tolmira.shelltest";
  context.assets = resolve;
  // 32 by 32 RGBA at 4 bytes a pixel is 4096 bytes, all 200; the overlay test checks the window
  // got an icon.
  context.window_icon = {32, 32, std::vector<std::uint8_t>(32 * 32 * 4, 200)};
  vorlane::WindowOptions main;
  main.label = "main";
  main.url = "index.html";
  main.title = "shell test main";
  context.windows.push_back({main, true});
  return context;
}

template <class Done>
void pump_until(Done done) {
  while (!done()) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Runs work on a worker thread while the main thread keeps the GTK loop going.
template <class Work>
void on_worker(Work work) {
  // Atomic because the worker writes it while the main thread's pump reads it; the join only reaps
  // the thread once done is set.
  std::atomic<bool> done{false};
  std::thread worker([&] {
    work();
    done = true;
  });
  pump_until([&] { return done.load(); });
  worker.join();
}

GtkWindow* toplevel(const char* title) {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    // The last toplevel with the title wins; nullptr once it is destroyed, which the close test
    // waits for.
    if (t != nullptr && std::string_view(t) == title) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

WebKitWebView* view_of(const char* title) { return WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(toplevel(title)))); }

// Awaits the body (an async function body) in the page; the result as JSON text.
std::string run_js(WebKitWebView* view, const char* body) {
  struct Outcome {
    bool done = false;
    std::string json;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          gchar* json = jsc_value_to_json(value, 0);
          out->json = json == nullptr ? "undefined" : json;
          g_free(json);
          g_object_unref(value);
        } else {
          out->json = std::string("error: ") + error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; });
  return outcome.json;
}

// Polls until the result is neither JSON null, undefined nor false, so a body that returns one of
// those means "not yet". An error string counts as done.
std::string wait_js(WebKitWebView* view, const char* body) {
  std::string value;
  pump_until([&] {
    value = run_js(view, body);
    return value != "null" && value != "undefined" && value != "false";
  });
  return value;
}

TEST(ShellWindows, OverlayOptionsFromAWorkerBuildTheWindowAsAsked) {
  vorlane::AppHandle& handle = app->handle();
  vorlane::WindowOptions overlay;
  overlay.label = "region-selector";
  overlay.url = "/selector";
  overlay.title = "shell test overlay";
  overlay.x = 10;
  overlay.y = 20;
  overlay.width = 300;
  overlay.height = 200;
  overlay.decorations = false;
  // transparent is checked below as an app-paintable window with the screen's RGBA visual and a
  // web view whose background alpha is 0.
  overlay.transparent = true;
  overlay.always_on_top = true;
  overlay.skip_taskbar = true;
  on_worker([&] {
    auto created = handle.create_window(overlay);
    EXPECT_TRUE(created.ok()) << (created.ok() ? "" : created.error());
    EXPECT_TRUE(handle.has_window("region-selector"));
    // The first window still exists, so the same label is refused with this exact text.
    auto again = handle.create_window(overlay);
    ASSERT_FALSE(again.ok());
    EXPECT_EQ(again.error(), "a window with label `region-selector` already exists");
  });

  GtkWindow* window = toplevel("shell test overlay");
  ASSERT_NE(window, nullptr);
  // Mapping is asynchronous, so the geometry is read only after the window is mapped.
  pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
  EXPECT_FALSE(gtk_window_get_decorated(window));
  EXPECT_TRUE(gtk_window_get_skip_taskbar_hint(window));
  EXPECT_TRUE(gtk_widget_get_app_paintable(GTK_WIDGET(window)));
  EXPECT_EQ(gtk_widget_get_visual(GTK_WIDGET(window)),
            gdk_screen_get_rgba_visual(gtk_widget_get_screen(GTK_WIDGET(window))));
  EXPECT_NE(gtk_window_get_icon(window), nullptr);
  int x = 0, y = 0, w = 0, h = 0;
  gtk_window_get_position(window, &x, &y);
  gtk_window_get_size(window, &w, &h);
  EXPECT_EQ(x, 10);
  EXPECT_EQ(y, 20);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 200);
  WebKitWebView* view = view_of("shell test overlay");
  GdkRGBA background{};
  webkit_web_view_get_background_color(view, &background);
  EXPECT_EQ(background.alpha, 0.0);
  EXPECT_STREQ(webkit_web_view_get_uri(view), "app://localhost/selector");

  on_worker([&] { handle.hide_window("region-selector"); });
  // Read straight after on_worker returns: the hide has taken effect by then.
  EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
  on_worker([&] {
    handle.show_window("region-selector");
    handle.focus_window("region-selector");
  });
  EXPECT_TRUE(gtk_widget_get_visible(GTK_WIDGET(window)));
  on_worker([&] {
    handle.close_window("region-selector");
    EXPECT_FALSE(handle.has_window("region-selector"));
    // A missing window is ignored.
    handle.close_window("region-selector");
    handle.show_window("region-selector");
  });
  // Destroyed once its page has answered the end of its session.
  pump_until([&] { return toplevel("shell test overlay") == nullptr; });
  EXPECT_EQ(toplevel("shell test overlay"), nullptr);
}

// The page of these windows says it is mounted only when the test asks it to.
TEST(ShellWindows, AWindowWaitingForItsPageIsShownWhenThePageSaysItIsMountedOrAfterItsTimeOut) {
  using namespace std::chrono_literals;
  struct Case {
    const char* title;
    std::chrono::milliseconds time_out;
    bool page_says_mounted;
    bool hidden_meanwhile;
    bool shown;
  } cases[] = {
      {"shell test mounted page", 600s, true, false, true},
      {"shell test silent page", 50ms, false, false, true},
      {"shell test hidden meanwhile", 600s, true, true, false},
  };
  vorlane::AppHandle& handle = app->handle();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    vorlane::WindowOptions options;
    options.label = "waiting";
    options.url = "/";
    options.title = c.title;
    options.show_when_page_mounted = c.time_out;
    ASSERT_TRUE(handle.create_window(options).ok());
    GtkWindow* window = toplevel(c.title);
    ASSERT_NE(window, nullptr);
    // With show_when_page_mounted set, the window starts hidden.
    EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(window)));
    if (c.hidden_meanwhile) handle.hide_window("waiting");
    if (c.page_says_mounted) {
      WebKitWebView* view = view_of(c.title);
      wait_js(view, "return !!window.__VORLANE__;");
      // The shell has acted on the message by the time its answer arrives.
      EXPECT_EQ(run_js(view, "return await window.__VORLANE__.invoke('__mounted__', {});"), "null");
    }
    // Only a window expected to show is waited for; the hidden case is checked as soon as the
    // mounted call has answered.
    if (c.shown) pump_until([&] { return gtk_widget_get_mapped(GTK_WIDGET(window)); });
    EXPECT_EQ(gtk_widget_get_visible(GTK_WIDGET(window)), c.shown);
    // Every case reuses the label "waiting", so each window must close before the next is created.
    handle.close_window("waiting");
  }
}

TEST(ShellWindows, OnlyAClosingFromOutsideRunsTheWindowsCallback) {
  vorlane::AppHandle& handle = app->handle();
  int external_closings = 0;
  bool gone_in_callback = false;
  vorlane::WindowOptions options;
  options.label = "region-selector";
  options.title = "shell test closing";
  options.on_closed_externally = [&] {
    ++external_closings;
    gone_in_callback = !handle.has_window("region-selector");
  };

  ASSERT_TRUE(handle.create_window(options).ok());
  // Closing through the handle must not run on_closed_externally.
  handle.close_window("region-selector");
  EXPECT_EQ(external_closings, 0);

  ASSERT_TRUE(handle.create_window(options).ok());
  // What a window manager's close button does.
  gtk_window_close(toplevel("shell test closing"));
  pump_until([&] { return external_closings > 0; });
  EXPECT_EQ(external_closings, 1);
  // The label is already unregistered when the callback runs.
  EXPECT_TRUE(gone_in_callback);
}

TEST(ShellWindows, AWindowWhosePageProcessEndsLoadsItsPageAgainOrCloses) {
  struct Case {
    vorlane::WhenPageProcessEnds when;
    const char* title;
  };
  for (const Case& c : {Case{vorlane::WhenPageProcessEnds::Reload, "shell test reload"},
                        Case{vorlane::WhenPageProcessEnds::Close, "shell test close"}}) {
    SCOPED_TRACE(c.title);
    vorlane::AppHandle& handle = app->handle();
    int external_closings = 0;
    vorlane::WindowOptions options;
    options.label = "ending";
    options.url = "/";
    options.title = c.title;
    options.when_page_process_ends = c.when;
    options.on_closed_externally = [&] { ++external_closings; };
    ASSERT_TRUE(handle.create_window(options).ok());
    WebKitWebView* view = view_of(c.title);
    // The extra reference keeps the view pointer valid even when the Close case destroys the
    // window; it is dropped at the end of each case.
    g_object_ref(view);
    wait_js(view, "return window.moduleAnswer === 42 && !!window.__VORLANE__;");
    // The page went on to another route of its own since it was opened.
    run_js(view, "history.pushState(null, '', '/selector'); window.marked = true;");

    webkit_web_view_terminate_web_process(view);
    if (c.when == vorlane::WhenPageProcessEnds::Close) {
      // In the Close case the end of the process closes the window as if from outside, so the
      // callback runs and the label is gone.
      pump_until([&] { return external_closings > 0; });
      EXPECT_FALSE(handle.has_window("ending"));
    } else {
      // A new page, not the old one revived, on the route that was showing; its bridge answers.
      pump_until([&] { return run_js(view, "return !window.marked && window.moduleAnswer === 42;") == "true"; });
      EXPECT_EQ(run_js(view, "return location.pathname;"), R"("/selector")");
      wait_js(view, "return !!window.__VORLANE__;");
      EXPECT_EQ(run_js(view, "return await window.__VORLANE__.invoke('__mounted__', {});"), "null");
      EXPECT_EQ(external_closings, 0);
      handle.close_window("ending");
    }
    g_object_unref(view);
  }
}

// A page whose process keeps ending is not loaded for ever: the fourth end within a minute
// leaves the shell's own page, whose button loads the route again.
TEST(ShellWindows, AWindowWhosePageProcessKeepsEndingOffersAReloadInstead) {
  vorlane::AppHandle& handle = app->handle();
  vorlane::WindowOptions options;
  options.label = "looping";
  options.url = "/";
  options.title = "shell test loop";
  ASSERT_TRUE(handle.create_window(options).ok());
  WebKitWebView* view = view_of("shell test loop");
  wait_js(view, "return window.moduleAnswer === 42;");
  run_js(view, "history.pushState(null, '', '/selector');");
  // Ends 1 to 3 reload the page; the fourth replaces it with the shell's recovery page.
  for (int end = 1; end <= 4; ++end) {
    SCOPED_TRACE(end);
    // Marked again before every end so each reload can be told apart from the page before it.
    run_js(view, "window.marked = true;");
    webkit_web_view_terminate_web_process(view);
    // After the fourth end no reload comes, so there is nothing to wait for here.
    if (end < 4) {
      pump_until([&] { return run_js(view, "return !window.marked && window.moduleAnswer === 42;") == "true"; });
    }
  }
  EXPECT_EQ(wait_js(view, "return document.querySelector('.recovery button')?.textContent;"), R"("Reload")");
  EXPECT_EQ(run_js(view, "return document.querySelector('.recovery .reason').textContent;"),
            R"("The web process behind this page was terminated, 4 times within a minute.")");
  // The button loads the route that was showing, "/selector", so the module answers 42 again.
  run_js(view, "document.querySelector('.recovery button').click();");
  pump_until([&] { return run_js(view, "return window.moduleAnswer === 42;") == "true"; });
  EXPECT_EQ(run_js(view, "return location.pathname;"), R"("/selector")");
  handle.close_window("looping");
}

TEST(ShellWindows, AppSchemeServesModulesTypesAndOnlyLocalhost) {
  WebKitWebView* view = view_of("shell test main");
  EXPECT_EQ(wait_js(view, "return window.moduleAnswer;"), "42");
  // Each fetch result is returned as JSON text: status, content type and parsed body.
  EXPECT_EQ(
      run_js(view,
             "const r = await fetch('/data.json'); return [r.status, r.headers.get('content-type'), await r.json()];"),
      R"([200,"application/json",{"a":1}])");
  // A path with no asset makes fetch reject rather than answer with an error status.
  EXPECT_EQ(run_js(view, "try { await fetch('/missing'); return 'answered'; } catch (e) { return 'failed'; }"),
            R"("failed")");
  EXPECT_EQ(
      run_js(view, "try { await fetch('app://elsewhere/m.js'); return 'answered'; } catch (e) { return 'failed'; }"),
      R"("failed")");
}

TEST(ShellWindows, EventsOfOneEmitterArriveInOrder) {
  WebKitWebView* view = view_of("shell test main");
  wait_js(view, "return !!window.__VORLANE__;");
  run_js(view, "window.got = []; window.__VORLANE__.on('seq', (e) => window.got.push(e.payload)); return true;");
  on_worker([&] {
    // Each payload is JSON text, so "0" to "49" reach the page as numbers.
    for (int i = 0; i < 50; ++i) app->handle().emit("seq", std::to_string(i));
  });
  std::string expected = "[";
  for (int i = 0; i < 50; ++i) expected += (i ? "," : "") + std::to_string(i);
  expected += "]";
  // null until all 50 have arrived, which keeps wait_js polling; the expected text is
  // "[0,1,...,49]" with no spaces.
  EXPECT_EQ(wait_js(view, "return window.got.length === 50 ? window.got : null;"), expected);
}

GtkMessageDialog* open_question() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data)))
      found = GTK_MESSAGE_DIALOG(l->data);
  }
  g_list_free(all);
  return found;
}

std::string text_of(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  g_object_get(dialog, "text", &text, nullptr);
  std::string result = text == nullptr ? "" : text;
  g_free(text);
  return result;
}

std::string label_of(GtkDialog* dialog, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  return button == nullptr ? "(none)" : gtk_button_get_label(GTK_BUTTON(button));
}

TEST(ShellWindows, ConfirmIsAQuestionOfItsWindowWhoseAnswerThePageGetsSynchronously) {
  GtkWindow* main = toplevel("shell test main");
  WebKitWebView* view = view_of("shell test main");
  wait_js(view, "return document.readyState === 'complete';");
  struct Case {
    gint response;
    const char* answer;
  };
  for (const Case c :
       {Case{GTK_RESPONSE_OK, "true"}, Case{GTK_RESPONSE_CANCEL, "false"}, Case{GTK_RESPONSE_DELETE_EVENT, "false"}}) {
    SCOPED_TRACE(c.response);
    // Not awaited: the script stands still inside confirm() until the question is answered.
    static constexpr const char* kAsk =
        "window.answer = undefined; window.answer = String(confirm('Clear all invoices? This cannot be undone.'));";
    webkit_web_view_evaluate_javascript(view, kAsk, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    GtkMessageDialog* question = nullptr;
    pump_until([&] { return (question = open_question()) != nullptr; });
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(question)), "ShellTest");
    EXPECT_EQ(text_of(question), "Clear all invoices? This cannot be undone.");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(question)), main);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(question)));
    EXPECT_EQ(label_of(GTK_DIALOG(question), GTK_RESPONSE_CANCEL), "_Cancel");
    EXPECT_EQ(label_of(GTK_DIALOG(question), GTK_RESPONSE_OK), "_OK");

    gtk_dialog_response(GTK_DIALOG(question), c.response);
    // window.answer is reset to undefined first, so wait_js polls until confirm() returns. A false
    // answer comes back as the string "\"false\"", which does not equal the bare false that
    // wait_js treats as "not yet".
    EXPECT_EQ(wait_js(view, "return window.answer;"), std::string("\"") + c.answer + "\"");
    EXPECT_EQ(open_question(), nullptr);
  }
}

TEST(ShellWindows, ClipboardTextFromAWorker) {
  // A tab, a newline and the two-byte UTF-8 "ä" check that the text travels unchanged.
  const std::string text = "Kopie\tp\xC3\xA4ste\nline 2";
  on_worker([&] {
    auto written = app->handle().write_clipboard_text(text);
    EXPECT_TRUE(written.ok());
  });
  // Blocks in a nested main loop until the text arrives; the string it returns is newly allocated
  // and freed below.
  gchar* read = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::string(read), text);
  g_free(read);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The process id keeps the XDG folders of parallel runs apart; they are set before the shell is
  // built so its data lands there.
  const auto root = std::filesystem::temp_directory_path() / ("vorlane-shell-windows-" + std::to_string(getpid()));
  for (const char* var : {"XDG_DATA_HOME", "XDG_STATE_HOME", "XDG_CACHE_HOME", "XDG_CONFIG_HOME"}) {
    std::filesystem::create_directories(root / var);
    setenv(var, (root / var).c_str(), 1);
  }
  auto built = shell::AppBuilder().build(test_context());
  if (!built) {
    std::fprintf(stderr, "build failed: %s\n", built.error().c_str());
    return 1;
  }
  app.emplace(std::move(built).value());
  // _exit skips stdio flushing and static destructors, so the removal and the flush happen first.
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::fflush(nullptr);
  _exit(rc);
}
