// Web views: navigation away from our pages and dropped files are refused, so the bridge
// only ever talks to pages of app://localhost.
#include "shell/detail/web_view.h"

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

}  // namespace

WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content, bool transparent,
                            WebKitWebView* related) {
#ifdef VORLANE_AUTOMATION_BUILD
  constexpr gboolean automation = TRUE;
#else
  constexpr gboolean automation = FALSE;
#endif
  auto* view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager",
                                            content, "is-controlled-by-automation", automation, "related-view",
                                            related, nullptr));
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  // Dropped app:// addresses would pass the navigation rule; take drops away entirely.
  gtk_drag_dest_unset(GTK_WIDGET(view));
  if (transparent) {
    const GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(view, &clear);
  }
  return view;
}

}  // namespace shell::detail
