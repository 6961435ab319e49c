// Web views: navigation away from our pages and dropped files are refused, so the bridge
// only ever talks to pages of app://localhost; no browser menu, and confirm() asks natively.
#include "shell/windows/web_view.h"

#include <gtk/gtk.h>

#include "shell/bridge_message.h"

namespace shell::detail {

namespace {

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
    // What the view cannot show would become a download.
    if (webkit_response_policy_decision_is_mime_type_supported(WEBKIT_RESPONSE_POLICY_DECISION(decision))) return FALSE;
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  if (uri != nullptr && is_app_origin(uri)) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The browser's own menu (Back, Reload...) would throw the page's state away.
gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) { return TRUE; }

#ifndef VORLANE_AUTOMATION_BUILD
// A confirm() in flight: the page waits for its answer until close.
struct PendingConfirm {
  WebKitScriptDialog* script;
  bool confirmed = false;
};

void on_confirm_response(GtkDialog* dialog, gint response, gpointer data) {
  static_cast<PendingConfirm*>(data)->confirmed = response == GTK_RESPONSE_OK;
  gtk_widget_destroy(GTK_WIDGET(dialog));
}

// Runs when the question goes away, answered or destroyed with its window.
void finish_confirm(gpointer data, GClosure*) {
  auto* pending = static_cast<PendingConfirm*>(data);
  webkit_script_dialog_confirm_set_confirmed(pending->script, pending->confirmed);
  webkit_script_dialog_close(pending->script);
  webkit_script_dialog_unref(pending->script);
  delete pending;
}

// confirm() stays synchronous for the page; the question is a GTK dialog of the window.
// Under automation WebKit's own dialog stays, which WebDriver answers.
gboolean on_script_dialog(WebKitWebView* view, WebKitScriptDialog* script, gpointer) {
  if (webkit_script_dialog_get_dialog_type(script) != WEBKIT_SCRIPT_DIALOG_CONFIRM) return FALSE;
  GtkWidget* top = gtk_widget_get_toplevel(GTK_WIDGET(view));
  GtkWindow* parent = gtk_widget_is_toplevel(top) ? GTK_WINDOW(top) : nullptr;
  GtkWidget* dialog = gtk_message_dialog_new(
      parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT), GTK_MESSAGE_QUESTION,
      GTK_BUTTONS_OK_CANCEL, "%s", webkit_script_dialog_get_message(script));
  gtk_window_set_title(GTK_WINDOW(dialog), g_get_application_name());
  gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
  g_signal_connect_data(dialog, "response", G_CALLBACK(on_confirm_response),
                        new PendingConfirm{webkit_script_dialog_ref(script)}, finish_confirm, GConnectFlags{});
  gtk_widget_show(dialog);
  return TRUE;
}
#endif

}  // namespace

WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content, bool transparent,
                            WebKitWebView* related) {
#ifdef VORLANE_AUTOMATION_BUILD
  constexpr gboolean automation = TRUE;
#else
  constexpr gboolean automation = FALSE;
#endif
  // WebKit refuses a web context or the automation flag beside a related view (GLib
  // criticals): the view takes both from the view it relates to.
  auto* view =
      related != nullptr
          ? WEBKIT_WEB_VIEW(
                g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related, "user-content-manager", content, nullptr))
          : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                         content, "is-controlled-by-automation", automation, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(view, "context-menu", G_CALLBACK(on_context_menu), nullptr);
#ifndef VORLANE_AUTOMATION_BUILD
  g_signal_connect(view, "script-dialog", G_CALLBACK(on_script_dialog), nullptr);
#endif
  // Dropped app:// addresses would pass the navigation rule; take drops away entirely.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  return view;
}

}  // namespace shell::detail
