#include "app/calls/dispatcher.h"

#include "app/calls/command_table.h"
#include "core/runtime/runtime.h"

namespace vorlane {

namespace {

boost::asio::awaitable<void> run_task(TaskCommand body, core::Call call, CommandContext ctx) {
  auto responder = std::move(call.responder);
  core::CommandReply reply = co_await body(std::move(call.payload), ctx);
  std::move(reply).send_to(*responder);
}

}  // namespace

bool dispatch_command(core::Call call, const CommandContext& ctx) {
  const CommandTable::Entry* entry = command_table().find(call.name);
  if (entry == nullptr) return false;
  if (entry->inline_body != nullptr) {
    core::CommandReply reply = entry->inline_body(call.payload, ctx);
    std::move(reply).send_to(*call.responder);
    return true;
  }
  TaskCommand body = entry->task_body;
  ctx.runtime->spawn(run_task(body, std::move(call), ctx));
  return true;
}

}  // namespace vorlane
