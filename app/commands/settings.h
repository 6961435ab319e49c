// The settings commands over settings.json, and the application data folder that the
// settings and the scan statistics share ($XDG_DATA_HOME/org.tolmira).
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/calls/app_error.h"
#include "app/records/settings.h"
#include "app/records/text_file.h"
#include "core/result.h"

namespace vorlane {

// Resolved anew on every call; created only by write_app_data_file.
core::Result<std::filesystem::path, AppError> app_data_dir();

// The text of a file in the data folder, or nothing when there is no such file. A failure
// reads `read_step` (e.g. "Failed to read stats: ") and the cause.
core::Result<std::optional<std::string>, AppError> read_app_data_file(std::string_view name,
                                                                      std::string_view read_step);

// Creates the data folder when missing and replaces the file whole; `write_step` as above.
core::Result<void, AppError> write_app_data_file(std::string_view name, std::string_view text,
                                                 std::string_view write_step);

// Creates the data folder when missing and takes the writers' lock of the file `name` (the
// lock file ".NAME.lock" beside it), so that writers in several instances take turns. A
// failure reads `write_step` and the cause.
core::Result<FileLock, AppError> lock_app_data_file(std::string_view name, std::string_view write_step);

// The stored settings, completed by migrate_settings; the defaults when there is no file.
core::Result<UserSettings, AppError> load_settings();

// Creates the folder when missing and replaces settings.json whole. Saves take turns, in
// this process and across instances.
core::Result<void, AppError> save_settings(const UserSettings& settings);

// Moves settings.json aside, so that a file that cannot be loaded is kept when new settings
// are saved: to "settings.json.damaged-YYYYMMDDTHHMMSSZ" (the UTC time `now`), with "-2",
// "-3"... behind it when that name is taken; no entry is ever replaced. Answers the kept
// file's path, or nothing when there was no settings.json. Takes turns with saves.
core::Result<std::optional<std::filesystem::path>, AppError> keep_damaged_settings(
    std::chrono::system_clock::time_point now);

}  // namespace vorlane
