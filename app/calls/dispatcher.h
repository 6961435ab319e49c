// The single entry point for every page call that names one of the application's commands.
#pragma once

#include "app/calls/command_context.h"
#include "app/calls/command_table.h"
#include "core/call/call.h"

namespace vorlane {

// True when the name is in the table: the call is answered now (inline commands) or by
// its task. False: the call was released unanswered; the shell replies "Command {} not found".
// Every call is answered: a task body that ends with an exception answers with its
// command's escape error. `table`: the application's own unless a test gives its own.
bool dispatch_command(core::Call call, const CommandContext& ctx, const CommandTable& table = command_table());

}  // namespace vorlane
