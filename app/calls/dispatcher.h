// The single entry point for every page call that names one of the application's commands.
#pragma once

#include "app/calls/command_context.h"
#include "core/call/call.h"

namespace vorlane {

// True when the name is in the table: the call is answered now (inline commands) or by
// its task. False: the call was released unanswered; the shell replies "Command {} not found".
bool dispatch_command(core::Call call, const CommandContext& ctx);

}  // namespace vorlane
