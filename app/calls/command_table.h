// The table of the application's own commands: name, mode and body.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/calls/app_error.h"
#include "app/calls/command_context.h"
#include "core/call/call.h"

namespace vorlane {

// A command answered inside the call, on the calling (main) thread.
using InlineCommand = core::CommandReply (*)(const core::Payload& payload, const CommandContext& ctx);
// A command run as a task on the async runtime; it reads its own arguments.
using TaskCommand = boost::asio::awaitable<core::CommandReply> (*)(core::Payload payload, CommandContext ctx);

// How a task command answers when its body ends with an exception (memory running out,
// a fault): the error of `kind` whose detail is "{step}: {cause}", or the cause alone when
// the kind's prefix names the step already ("Failed to parse invoice HTML: ").
struct EscapeReply {
  AppError (*kind)(std::string detail) = nullptr;
  std::string_view step;

  AppError error(std::string_view cause) const;
};

class CommandTable {
 public:
  struct Entry {
    InlineCommand inline_body = nullptr;
    TaskCommand task_body = nullptr;
    EscapeReply escape;
  };

  // A name registered twice is a fault of the program: it ends at start, naming it.
  void add_inline(std::string name, InlineCommand body);
  void add_task(std::string name, TaskCommand body, EscapeReply escape);
  const Entry* find(std::string_view name) const;
  std::size_t size() const { return entries_.size(); }

 private:
  std::map<std::string, Entry, std::less<>> entries_;
};

// The full table, built once.
const CommandTable& command_table();

// Each command family adds its rows.
void register_permission_commands(CommandTable& table);
void register_screen_commands(CommandTable& table);
void register_qr_commands(CommandTable& table);
void register_invoice_commands(CommandTable& table);
void register_settings_commands(CommandTable& table);
void register_stats_commands(CommandTable& table);
void register_clipboard_commands(CommandTable& table);
void register_mobile_commands(CommandTable& table);

}  // namespace vorlane
