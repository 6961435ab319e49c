// The file of the running program, the one an update replaces. Started through the
// dynamic loader ("ld-linux-x86-64.so.2 /path/vorlane"), /proc/self/exe names the loader:
// that case is refused rather than installing over a system file.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace shell::updater {

// Error: the reason the program's own file cannot be told.
core::Result<std::filesystem::path> own_executable();

}  // namespace shell::updater
