// The logging plug-in: records at Info and above (the pages' through plugin:log|log) to stdout and to
// $XDG_STATE_HOME/<identifier>/logs/<product name>.log.
#pragma once

#include "shell/plugin.h"

namespace shell::plugins {

Plugin log_plugin();

}  // namespace shell::plugins
