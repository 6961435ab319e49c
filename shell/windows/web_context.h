// The one web context of the process: persistent website data, the app:// scheme and,
// in the automation build only, WebDriver sessions.
#pragma once

#include <webkit2/webkit2.h>

#include "core/result.h"
#include "shell/app_context.h"
#include "shell/windows/window_registry.h"

namespace shell::detail {

// The context keeps pointers to context.assets and windows: both must outlive it.
core::Result<WebKitWebContext*> new_web_context(const AppContext& context, WindowRegistry& windows);

// Serves app://localhost/ from the resolver.
void register_app_scheme(WebKitWebContext* web_context, const AssetResolver& resolver);

}  // namespace shell::detail
