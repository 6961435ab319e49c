// Screen capture needs no permission here: the answers are fixed.
#include "app/calls/command_table.h"
#include "core/json/json_writer.h"

namespace vorlane {

namespace {

// The name of the operating system the program runs on.
constexpr std::string_view kPlatform = "linux";

core::CommandReply check_permissions(const core::Payload&, const CommandContext&) {
  core::JsonWriter w;
  w.begin_object().key("screen_capture").string("granted").key("platform").string(kPlatform).end_object();
  return core::CommandReply::value(w.take());
}

core::CommandReply request_permission(const core::Payload&, const CommandContext&) {
  return core::CommandReply::value("true");
}

core::CommandReply open_permission_settings(const core::Payload&, const CommandContext&) {
  return core::CommandReply::null();
}

}  // namespace

void register_permission_commands(CommandTable& table) {
  table.add_inline("check_permissions", check_permissions);
  table.add_inline("request_permission", request_permission);
  table.add_inline("open_permission_settings", open_permission_settings);
}

}  // namespace vorlane
