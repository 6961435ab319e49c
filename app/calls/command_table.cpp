#include "app/calls/command_table.h"

namespace vorlane {

void CommandTable::add_inline(std::string name, InlineCommand body) {
  entries_[std::move(name)] = Entry{body, nullptr};
}

void CommandTable::add_task(std::string name, TaskCommand body) { entries_[std::move(name)] = Entry{nullptr, body}; }

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

const CommandTable& command_table() {
  static const CommandTable table = [] {
    CommandTable t;
    register_permission_commands(t);
    register_screen_commands(t);
    register_qr_commands(t);
    register_invoice_commands(t);
    register_settings_commands(t);
    register_stats_commands(t);
    register_clipboard_commands(t);
    register_mobile_commands(t);
    return t;
  }();
  return table;
}

}  // namespace vorlane
