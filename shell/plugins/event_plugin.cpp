// Event plug-in commands.
#include "shell/plugins/event_plugin.h"

#include "core/call/args.h"
#include "core/json/json_value.h"

namespace shell::plugins {

namespace {

vorlane::Result<std::string> read_event_name(const nlohmann::json& value) {
  auto name = vorlane::read_string(value);
  if (!name) return name;
  if (name->empty()) return vorlane::err(vorlane::invalid_value(value, "a non-empty event name"));
  return name;
}

}  // namespace

vorlane::CommandReply EventPlugin::listen(const vorlane::Payload& args) {
  auto event = vorlane::read_arg(args, "listen", "event", read_event_name);
  if (!event) return vorlane::CommandReply::failure(event.error());
  return vorlane::CommandReply::value(std::to_string(next_id_.fetch_add(1)));
}

vorlane::CommandReply EventPlugin::unlisten(const vorlane::Payload& args) {
  auto event = vorlane::read_arg(args, "unlisten", "event", read_event_name);
  if (!event) return vorlane::CommandReply::failure(event.error());
  auto id = vorlane::read_arg(args, "unlisten", "eventId", vorlane::read_u32);
  if (!id) return vorlane::CommandReply::failure(id.error());
  return vorlane::CommandReply::null();
}

vorlane::CommandReply EventPlugin::emit(const vorlane::Payload& args, vorlane::AppHandle& app) {
  auto event = vorlane::read_arg(args, "emit", "event", read_event_name);
  if (!event) return vorlane::CommandReply::failure(event.error());
  std::string payload = "null";
  if (const nlohmann::json* json = args.json(); json != nullptr) {
    if (auto it = json->find("payload"); it != json->end()) payload = it->dump();
  }
  app.emit(*event, std::move(payload));
  return vorlane::CommandReply::null();
}

}  // namespace shell::plugins
