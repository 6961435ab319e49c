// The per-user folders of the XDG base directory rules, resolved on every call.
#pragma once

#include <filesystem>

#include "core/result.h"

namespace platform::folders {

// $XDG_DATA_HOME, else $HOME/.local/share. Error: no home can be found.
core::Result<std::filesystem::path> data_home();
// $XDG_STATE_HOME, else $HOME/.local/state.
core::Result<std::filesystem::path> state_home();
// $XDG_CACHE_HOME, else $HOME/.cache.
core::Result<std::filesystem::path> cache_home();

}  // namespace platform::folders
