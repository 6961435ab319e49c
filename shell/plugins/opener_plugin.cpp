// The opener: scope check, then GIO's default-handler launch.
#include "shell/plugins/opener_plugin.h"

#include <gio/gio.h>

#include "core/json/json_value.h"
#include "shell/acl/opener_scope.h"

namespace shell::plugins {

// The steps run in order: read url, read with, check the scope, then launch. The first failure is
// answered, and the later steps do not run. A null scope is checked as an empty pattern list.
core::CommandReply open_url(const core::Payload& args, const std::vector<std::string>* scope,
                            const UriLauncher& launch) {
  auto url = core::read_arg(args, "open_url", "url", core::read_string);
  if (!url) return core::CommandReply::failure(url.error());
  auto with = read_optional_arg(args, "open_url", "with", core::read_string);
  if (!with) return core::CommandReply::failure(with.error());

  // A static empty list, so the reference handed to opener_allows stays valid.
  static const std::vector<std::string> kNoScope;
  auto allowed = acl::opener_allows(scope != nullptr ? *scope : kNoScope, *url, *with);
  if (!allowed) return core::CommandReply::failure(allowed.error());
  auto launched = launch(*url);
  if (!launched) return core::CommandReply::failure(launched.error());
  return core::CommandReply::null();
}

// Passes no launch context. On failure, the GError message is copied into the result before
// g_clear_error frees it; a null error gives "unknown error".
core::Result<void> launch_default_handler(const std::string& uri) {
  GError* error = nullptr;
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = "Failed to open url " + uri + ": " + (error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return core::err(std::move(text));
}

// Only primary clicks with no Meta or Alt key are handled, and only for anchors that have an href.
// composedPath also finds anchors inside shadow roots. A rejected or failed invoke is swallowed,
// so the click is simply cancelled.
std::string_view opener_page_script() {
  return R"js(
(() => {
  // A link that would open a new view, or a click with Ctrl or Shift, goes to the system's
  // handler instead of the web view; plain clicks navigate as usual.
  const SCHEMES = ['http:', 'https:', 'mailto:', 'tel:'];
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const a = e.composedPath().find((el) => el instanceof HTMLAnchorElement && el.href);
    if (!a) return;
    if (!(a.target === '_blank' || e.ctrlKey || e.shiftKey)) return;
    let url;
    try { url = new URL(a.href); } catch { return; }
    if (!SCHEMES.includes(url.protocol)) return;
    e.preventDefault();
    window.__VORLANE__.invoke('plugin:opener|open_url', { url: url.href }).catch(() => {});
  });
})();
)js";
}

}  // namespace shell::plugins
