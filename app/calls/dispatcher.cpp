/*
 * Routes a page call by its name. An inline body runs and replies on the calling thread. A task
 * body is spawned on the runtime, and its reply, or its escape error when it throws, goes to the
 * call's responder.
 */
#include "app/calls/dispatcher.h"

#include <optional>

#include "core/runtime/runtime.h"

namespace vorlane {

namespace {

boost::asio::awaitable<void> run_task(TaskCommand body, EscapeReply escape, core::Call call, CommandContext ctx) {
  // The responder is taken out first because the payload is moved into the body, and the reply
  // still needs somewhere to go.
  auto responder = std::move(call.responder);
  std::optional<core::CommandReply> reply;
  std::exception_ptr escaped;
  try {
    auto answering = body(std::move(call.payload), ctx);
    reply.emplace(co_await std::move(answering));
  } catch (...) {
    escaped = std::current_exception();
  }
  // Built after the handler: the cause's text may need memory that the failure freed.
  if (escaped) reply.emplace(core::CommandReply::error(escape.error(core::exception_text(escaped))));
  // At this point reply is always set: either the body returned a value or escaped caused an error
  // reply to be built.
  std::move(*reply).send_to(*responder);
}

}  // namespace

bool dispatch_command(core::Call call, const CommandContext& ctx, const CommandTable& table) {
  const CommandTable::Entry* entry = table.find(call.name);
  // An unknown name leaves the call unanswered here.
  if (entry == nullptr) return false;
  if (entry->inline_body != nullptr) {
    core::CommandReply reply = entry->inline_body(call.payload, ctx);
    std::move(reply).send_to(*call.responder);
    return true;
  }
  // The whole call is moved into the task. The body and escape are copied out of the table row.
  ctx.runtime->spawn(run_task(entry->task_body, entry->escape, std::move(call), ctx));
  return true;
}

}  // namespace vorlane
