// A web view of ours: bound to the shared web context, its page confined to app://localhost.
#pragma once

#include <webkit2/webkit2.h>

namespace shell::detail {

// The view takes its own reference to the content manager. With a related view the page
// runs in that view's web process (none is started for it) and takes that view's web
// context and automation flag; related may be null.
WebKitWebView* new_web_view(WebKitWebContext* web_context, WebKitUserContentManager* content, bool transparent,
                            WebKitWebView* related = nullptr);

}  // namespace shell::detail
