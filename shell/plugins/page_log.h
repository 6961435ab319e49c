// plugin:log|log — a record sent by a page, written at its level (debug and trace dropped)
// under a target that names the web view and where in the page it was written.
#pragma once

#include "shell/plugins/optional_arg.h"

namespace shell::plugins {

// Arguments: `level` (1 trace, 2 debug, 3 info, 4 warn, 5 error), `message` and optional
// `location` (the calling code, "fn@url:line:col").
core::CommandReply log_from_page(const core::Payload& args, std::string_view window_label);

// "webview:<window label>@<location>", or "webview:<window label>" without a location.
std::string page_log_target(std::string_view window_label, std::string_view location);

}  // namespace shell::plugins
