// plugin:updater|check and |download_and_install for the pages, over the update work in
// shell/updater. The feed settings come from the configuration's "updater" entry.
#pragma once

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/plugin.h"
#include "shell/updater/updater.h"

namespace shell::plugins {

Plugin updater_plugin();

// Starts the freshly installed `executable` with this process's arguments and, once it
// runs (updater::start_and_wait), ends the application through `exit` on the main thread.
// Error: why it could not start; then nothing ends.
core::Result<void> restart_installed(const std::filesystem::path& executable, std::function<void(int)> exit);

// Reads the configuration's "updater" object. Error: what is missing.
core::Result<updater::UpdaterSettings> read_updater_settings(const nlohmann::json& settings);

}  // namespace shell::plugins
