// plugin:opener|open_url — opens a link within the opener's URL scope with the system's
// default handler, and the page script that hands new-tab and modified clicks to it.
#pragma once

#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "shell/plugins/optional_arg.h"

namespace shell::plugins {

// Starts the default handler of the link's scheme with the link as one argument.
using UriLauncher = std::function<core::Result<void>(const std::string& uri)>;

// Arguments: `url`, optional `with` (a program; always refused).
// `scope`: the opener's allowed URL patterns (none: every link is refused).
core::CommandReply open_url(const core::Payload& args, const std::vector<std::string>* scope,
                            const UriLauncher& launch);

// The system's default handler through GIO: no shell, no command line is built.
core::Result<void> launch_default_handler(const std::string& uri);

// Injected into every page at document end.
std::string_view opener_page_script();

}  // namespace shell::plugins
