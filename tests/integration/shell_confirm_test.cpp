// confirm() in a page of the release shell: a native GTK question of its own window, titled
// with the product name, whose answer the page gets back synchronously.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include "shell/app_builder.h"

namespace {

// The built shell lives for the whole run; main fills it before RUN_ALL_TESTS, so the main window
// already exists when the test looks for it.
std::optional<shell::App> app;

// main_window finds the page's window by this exact title, so it must match the title given in
// test_context.
constexpr const char* kMainTitle = "confirm test main";

// Only "/" has content; any other path gets no asset.
std::optional<shell::Asset> resolve(std::string_view path) {
  static constexpr std::string_view kPage = "<!doctype html><title>page</title><p>confirm</p>";
  if (path != "/") return std::nullopt;
  return shell::Asset{std::vector<std::uint8_t>(kPage.begin(), kPage.end()), "text/html"};
}

shell::AppContext test_context() {
  shell::AppContext context;
  // The question's title is checked against this product name.
  context.product_name = "ConfirmTest";
  context.identifier = "org.tolmira.confirmtest";
  context.assets = resolve;
  vorlane::WindowOptions main;
  main.label = "main";
  main.url = "index.html";
  main.title = kMainTitle;
  context.windows.push_back({main, true});
  return context;
}

template <class Done>
void pump_until(Done done) {
  // One non-blocking iteration of the default GLib context at a time, with a 1 ms sleep when
  // nothing was pending so the wait does not spin. There is no time limit: a condition that never
  // holds keeps the test waiting.
  while (!done()) {
    if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Every toplevel is scanned and the last one with the title wins; nullptr when none has it. Only
// the list is freed, not the windows in it.
GtkWindow* main_window() {
  GtkWindow* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    const char* t = gtk_window_get_title(GTK_WINDOW(l->data));
    if (t != nullptr && std::string_view(t) == kMainTitle) found = GTK_WINDOW(l->data);
  }
  g_list_free(all);
  return found;
}

GtkMessageDialog* open_question() {
  GtkMessageDialog* found = nullptr;
  GList* all = gtk_window_list_toplevels();
  for (GList* l = all; l != nullptr; l = l->next) {
    // Only a visible message dialog counts, so a question that has been answered and hidden is not
    // found again.
    if (GTK_IS_MESSAGE_DIALOG(l->data) && gtk_widget_get_visible(GTK_WIDGET(l->data))) found = GTK_MESSAGE_DIALOG(l->data);
  }
  g_list_free(all);
  return found;
}

// Runs an async function body in the page; its value as JSON text.
std::string run_js(WebKitWebView* view, const char* body) {
  // Written by the callback; the frame outlives it because run_js does not return before done is
  // set.
  struct Outcome {
    bool done = false;
    std::string json;
  } outcome;
  webkit_web_view_call_async_javascript_function(
      view, body, -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* out = static_cast<Outcome*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        if (value != nullptr) {
          gchar* json = jsc_value_to_json(value, 0);
          // jsc_value_to_json gives null for undefined, so that case reads "undefined". A string
          // comes back quoted: readyState "complete" arrives as "\"complete\"".
          out->json = json == nullptr ? "undefined" : json;
          g_free(json);
          g_object_unref(value);
        } else {
          // The "error: " prefix keeps a failed call from equalling any JSON the caller waits for.
          out->json = std::string("error: ") + error->message;
          g_error_free(error);
        }
        out->done = true;
      },
      &outcome);
  pump_until([&] { return outcome.done; });
  return outcome.json;
}

std::string text_of(GtkMessageDialog* dialog) {
  gchar* text = nullptr;
  // g_object_get hands back a copy of the string property, hence the g_free.
  g_object_get(dialog, "text", &text, nullptr);
  std::string result = text == nullptr ? "" : text;
  g_free(text);
  return result;
}

std::string label_of(GtkDialog* dialog, gint response) {
  GtkWidget* button = gtk_dialog_get_widget_for_response(dialog, response);
  // "(none)" when no button answers that response, so the comparison shows a readable mismatch.
  return button == nullptr ? "(none)" : gtk_button_get_label(GTK_BUTTON(button));
}

TEST(ShellConfirm, AQuestionOfTheWindowAnswersThePageSynchronously) {
  GtkWindow* main = main_window();
  ASSERT_NE(main, nullptr);
  // The web view is the window's only child.
  auto* view = WEBKIT_WEB_VIEW(gtk_bin_get_child(GTK_BIN(main)));
  pump_until([&] { return run_js(view, "return document.readyState;") == R"("complete")"; });

  struct Case {
    gint response;
    const char* answer;
  };
  // OK answers true; Cancel and a closed question (delete event) both answer false.
  for (const Case c : {Case{GTK_RESPONSE_OK, "true"}, Case{GTK_RESPONSE_CANCEL, "false"},
                       Case{GTK_RESPONSE_DELETE_EVENT, "false"}}) {
    SCOPED_TRACE(c.response);
    // Not awaited: the script stands still inside confirm() until the question is answered.
    static constexpr const char* kAsk =
        "window.answer = undefined; window.answer = String(confirm('Clear all invoices? This cannot be undone.'));";
    webkit_web_view_evaluate_javascript(view, kAsk, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    GtkMessageDialog* question = nullptr;
    // The question appears asynchronously, once the page's confirm() reaches the shell.
    pump_until([&] { return (question = open_question()) != nullptr; });
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(question)), "ConfirmTest");
    EXPECT_EQ(text_of(question), "Clear all invoices? This cannot be undone.");
    EXPECT_EQ(gtk_window_get_transient_for(GTK_WINDOW(question)), main);
    EXPECT_TRUE(gtk_window_get_modal(GTK_WINDOW(question)));
    EXPECT_EQ(label_of(GTK_DIALOG(question), GTK_RESPONSE_CANCEL), "_Cancel");
    EXPECT_EQ(label_of(GTK_DIALOG(question), GTK_RESPONSE_OK), "_OK");

    // Acts as if the button of that response were pressed.
    gtk_dialog_response(GTK_DIALOG(question), c.response);
    std::string answer;
    pump_until([&] { return (answer = run_js(view, "return window.answer ?? null;")) != "null"; });
    EXPECT_EQ(answer, std::string("\"") + c.answer + "\"");
    EXPECT_EQ(open_question(), nullptr);
  }
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The process id keeps the XDG folders of parallel runs apart.
  const auto root = std::filesystem::temp_directory_path() / ("vorlane-shell-confirm-" + std::to_string(getpid()));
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
  // _exit does not flush stdio or run static destructors, so buffers are flushed by hand first and
  // the shell held in app is never destroyed.
  const int rc = RUN_ALL_TESTS();
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
  std::fflush(nullptr);
  _exit(rc);
}
