// Event plug-in commands.
#include "shell/plugins/event_plugin.h"

#include "core/call/args.h"
#include "core/json/json_value.h"

namespace shell::plugins {

namespace {

// An error from read_string is returned unchanged. An empty string is refused with its own
// message.
core::Result<std::string> read_event_name(const nlohmann::json& value) {
  auto name = core::read_string(value);
  if (!name) return name;
  if (name->empty()) return core::err(core::invalid_value(value, "a non-empty event name"));
  return name;
}

}  // namespace

// Only the event name is checked; nothing is stored natively. Ids count up from 1, so the first
// call answers "1" and the next "2". fetch_add gives concurrent callers distinct ids.
core::CommandReply EventPlugin::listen(const core::Payload& args) {
  auto event = core::read_arg(args, "listen", "event", read_event_name);
  if (!event) return core::CommandReply::failure(event.error());
  return core::CommandReply::value(std::to_string(next_id_.fetch_add(1)));
}

// Both arguments must read, and the answer is null. No listener state changes here.
core::CommandReply EventPlugin::unlisten(const core::Payload& args) {
  auto event = core::read_arg(args, "unlisten", "event", read_event_name);
  if (!event) return core::CommandReply::failure(event.error());
  auto id = core::read_arg(args, "unlisten", "eventId", core::read_u32);
  if (!id) return core::CommandReply::failure(id.error());
  return core::CommandReply::null();
}

// A present payload is serialised back to JSON text and handed to app.emit. An absent payload
// becomes the text "null".
core::CommandReply EventPlugin::emit(const core::Payload& args, vorlane::AppHandle& app) {
  auto event = core::read_arg(args, "emit", "event", read_event_name);
  if (!event) return core::CommandReply::failure(event.error());
  std::string payload = "null";
  if (const nlohmann::json* json = args.json(); json != nullptr) {
    if (auto it = json->find("payload"); it != json->end()) payload = it->dump();
  }
  app.emit(*event, std::move(payload));
  return core::CommandReply::null();
}

}  // namespace shell::plugins
