// The table of the application's own commands: name, mode and body.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/calls/command_context.h"
#include "core/call/call.h"

namespace vorlane {

// A command answered inside the call, on the calling (main) thread.
using InlineCommand = core::CommandReply (*)(const core::Payload& payload, const CommandContext& ctx);
// A command run as a task on the async runtime; it reads its own arguments.
using TaskCommand = boost::asio::awaitable<core::CommandReply> (*)(core::Payload payload, CommandContext ctx);

class CommandTable {
 public:
  struct Entry {
    InlineCommand inline_body = nullptr;
    TaskCommand task_body = nullptr;
  };

  void add_inline(std::string name, InlineCommand body);
  void add_task(std::string name, TaskCommand body);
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
