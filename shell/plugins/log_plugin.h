// plugin:log|log — a record sent by a page, written at its level (debug and trace dropped)
// under a target that names the web view and the page.
#pragma once

#include "shell/plugins/plugin_call.h"

namespace shell::plugins {

// Arguments: `level` (1 trace, 2 debug, 3 info, 4 warn, 5 error) and `message`; the page's
// code location may come along and is not needed.
vorlane::CommandReply log_from_page(const vorlane::Payload& args, const PluginCallInfo& call);

// "webview:<window label>@<page address>"
std::string page_log_target(std::string_view window_label, std::string_view page_uri);

}  // namespace shell::plugins
