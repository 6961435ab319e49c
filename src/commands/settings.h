// The settings commands over settings.json, and the application data folder that the
// settings and the scan statistics share ($XDG_DATA_HOME/org.tolmira).
#pragma once

#include <filesystem>

#include "src/lib/app_error.h"
#include "src/lib/result.h"
#include "src/models/settings.h"

namespace vorlane {

// Resolved anew on every call; never created here.
Result<std::filesystem::path, AppError> app_data_dir();

// The stored settings, completed by migrate_settings; the defaults when there is no file.
Result<UserSettings, AppError> load_settings();

// Creates the folder when missing and replaces settings.json whole. Saves in this process
// run one at a time.
Result<void, AppError> save_settings(const UserSettings& settings);

}  // namespace vorlane
