// plugin:updater|check and |download_and_install for the pages, over the update work in
// shell/updater. The feed settings come from the configuration's "updater" entry.
#pragma once

#include <string>

#include <nlohmann/json.hpp>

#include "shell/plugin.h"
#include "shell/updater/updater.h"

namespace shell::plugins {

Plugin updater_plugin();

// Reads the configuration's "updater" object. Error: what is missing.
vorlane::Result<updater::UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

}  // namespace shell::plugins
