// The logging plug-in's set-up: the file of the facility in shell/log, and the command
// through which pages write records.
#include "shell/plugins/log.h"

#include "core/log/log.h"
#include "platform/folders/folders.h"
#include "shell/app_context.h"
#include "shell/plugins/page_log.h"

namespace shell::plugins {

Plugin log_plugin() {
  return Plugin{"log", [](PluginHost& host) -> core::Result<void> {
                  core::log::LogConfig config;
                  // Without a state folder the records still reach stdout.
                  if (auto state = platform::folders::state_home()) {
                    config.file = *state / host.context.identifier / "logs" / (host.context.product_name + ".log");
                  }
                  core::log::init(config);
                  host.commands.add("plugin:log|log", [](std::string_view label, const core::Payload& args,
                                                         const std::shared_ptr<core::Responder>& responder) {
                    log_from_page(args, label).send_to(*responder);
                  });
                  return {};
                }};
}

}  // namespace shell::plugins
