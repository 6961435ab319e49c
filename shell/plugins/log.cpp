// The logging plug-in's set-up: the file of the facility in shell/log.
#include "shell/plugins/log.h"

#include "platform/folders/folders.h"
#include "shell/app_context.h"
#include "shell/log/log.h"

namespace shell::plugins {

Plugin log_plugin() {
  return Plugin{"log", [](PluginHost& host) -> vorlane::Result<void> {
                  log::LogConfig config;
                  // Without a state folder the records still reach stdout.
                  if (auto state = platform::folders::state_home()) {
                    config.file = *state / host.context.identifier / "logs" / (host.context.product_name + ".log");
                  }
                  log::init(config);
                  return {};
                }};
}

}  // namespace shell::plugins
