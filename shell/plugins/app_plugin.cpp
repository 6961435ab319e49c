// The answers of the app group: JSON strings.
#include "shell/plugins/app_plugin.h"

#include "core/json/json_writer.h"

namespace shell::plugins {

core::CommandReply app_version(const AppIdentity& app) {
  return core::CommandReply::value(core::json_string(app.version));
}
core::CommandReply app_name(const AppIdentity& app) { return core::CommandReply::value(core::json_string(app.name)); }
core::CommandReply app_identifier(const AppIdentity& app) {
  return core::CommandReply::value(core::json_string(app.identifier));
}

}  // namespace shell::plugins
