// The hand-over from a replaced executable to its update. The installation keeps the old
// file beside the new one under a fixed name; the new program removes that copy as soon
// as it runs, which is how the old one learns that it has started. Until then the old
// program waits, and puts the copy back when the new one could not start.
#pragma once

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/result.h"

namespace shell::updater {

// How long a started update may take to reach its start-up before it counts as failed.
inline constexpr std::chrono::milliseconds kStartBound{30'000};

// ".{name}.previous" beside `executable`.
std::filesystem::path kept_copy_of(const std::filesystem::path& executable);

// Moves the kept copy back over `executable`. Error: the cause.
core::Result<void> restore_kept_copy(const std::filesystem::path& executable);

// Called once at start: this program runs, so the copy its installation kept can go.
void remove_kept_copy(const std::filesystem::path& executable);

// Starts `executable` with `args` and waits until it removes the kept copy. Error
// ("Failed to restart: ..."): it could not be started, ended first, or did not get there
// within `bound` (it is then killed).
core::Result<void> start_and_wait(const std::filesystem::path& executable, const std::vector<std::string>& args,
                                  std::chrono::milliseconds bound = kStartBound);

}  // namespace shell::updater
