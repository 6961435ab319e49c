/*
 * Keeps the command rows in a map ordered by name, filled once by the family registration
 * functions. A duplicate name, or a task without an escape kind, ends the process at start with a
 * message on stderr.
 */
#include "app/calls/command_table.h"

#include <cstdio>
#include <cstdlib>

namespace vorlane {

namespace {
void add_once(std::map<std::string, CommandTable::Entry, std::less<>>& entries, std::string name,
              CommandTable::Entry entry) {
  // try_emplace leaves an existing row untouched, so `at` points at the first registration of the
  // name, which is the one printed.
  const auto [at, added] = entries.try_emplace(std::move(name), entry);
  if (added) return;
  std::fprintf(stderr, "command %s is registered twice\n", at->first.c_str());
  std::abort();
}
}  // namespace

AppError EscapeReply::error(std::string_view cause) const {
  // With no step, the cause follows the prefix directly. With step "Failed to start server" and
  // cause "bad_alloc", the detail is "Failed to start server: bad_alloc".
  if (step.empty()) return kind(std::string(cause));
  std::string detail(step);
  detail += ": ";
  detail += cause;
  return kind(std::move(detail));
}

void CommandTable::add_inline(std::string name, InlineCommand body) {
  add_once(entries_, std::move(name), Entry{body, nullptr, {}});
}

void CommandTable::add_task(std::string name, TaskCommand body, EscapeReply escape) {
  // The dispatcher calls this kind whenever a task body throws, so a null kind is refused here at
  // registration.
  if (escape.kind == nullptr) {
    std::fprintf(stderr, "command %s has no escape error\n", name.c_str());
    std::abort();
  }
  add_once(entries_, std::move(name), Entry{nullptr, body, escape});
}

const CommandTable::Entry* CommandTable::find(std::string_view name) const {
  auto it = entries_.find(name);
  return it == entries_.end() ? nullptr : &it->second;
}

const CommandTable& command_table() {
  // The static local is built once, on first use, and is shared by every later call.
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
