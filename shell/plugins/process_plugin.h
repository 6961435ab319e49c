// plugin:process|exit and |restart. Ending the process goes through the shell's loop, so it
// ends as it always does; a restart starts the same executable with the same arguments first.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call/call.h"
#include "core/result.h"

namespace shell::plugins {

// Ends the window loop with the given exit code.
using QuitLoop = std::function<void(int code)>;

// Argument `code` (a 32-bit integer).
core::CommandReply process_exit(const core::Payload& args, const QuitLoop& quit);
// Starts a new instance, then ends this one with 0; a failed start ends nothing.
core::CommandReply process_restart(const QuitLoop& quit);

// The arguments of a NUL-separated command line (/proc/self/cmdline).
std::vector<std::string> split_command_line(std::string_view cmdline);

// Starts /proc/self/exe with this process's arguments and environment.
core::Result<void> spawn_same_program();

}  // namespace shell::plugins
