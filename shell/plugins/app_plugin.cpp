// The answers of the app group: JSON strings.
#include "shell/plugins/app_plugin.h"

#include "core/json/json_writer.h"

namespace shell::plugins {

vorlane::CommandReply app_version(const AppIdentity& app) {
  return vorlane::CommandReply::value(vorlane::json_string(app.version));
}
vorlane::CommandReply app_name(const AppIdentity& app) {
  return vorlane::CommandReply::value(vorlane::json_string(app.name));
}
vorlane::CommandReply app_identifier(const AppIdentity& app) {
  return vorlane::CommandReply::value(vorlane::json_string(app.identifier));
}

}  // namespace shell::plugins
