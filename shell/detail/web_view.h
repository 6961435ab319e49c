// A web view of ours: bound to the shared web context, its page confined to app://localhost.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::detail {

// The view takes its own reference to the content manager.
WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content, bool transparent);

}  // namespace shell::detail
