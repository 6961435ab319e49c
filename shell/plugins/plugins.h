// The shell's plug-ins and core command groups, each ready to hand to AppBuilder::plugin.
#pragma once

#include <vector>

#include "shell/plugin.h"
#include "shell/plugins/log.h"

namespace shell::plugins {

Plugin opener_plugin();   // plugin:opener|open_url and the page script for new-tab clicks
Plugin process_plugin();  // plugin:process|exit, |restart
Plugin dialog_plugin();   // plugin:dialog|ask, |message
Plugin app_plugin();      // plugin:app|version, |name, |identifier
Plugin event_plugin();    // plugin:event|listen, |unlisten, |emit

// Every plug-in in the order the application sets them up: log, opener, clipboard-manager
// (native side only), updater, process,
// dialog; then the core groups app and event.
std::vector<Plugin> application_plugins();

}  // namespace shell::plugins
