// plugin:app|version, |name, |identifier — the application's package information.
#pragma once

#include <string>

#include "core/call/call.h"

namespace shell::plugins {

struct AppIdentity {
  std::string name;        // "Vorlane"
  std::string version;     // "0.2.1"
  std::string identifier;  // "org.tolmira"
};

core::CommandReply app_version(const AppIdentity& app);
core::CommandReply app_name(const AppIdentity& app);
core::CommandReply app_identifier(const AppIdentity& app);

}  // namespace shell::plugins
