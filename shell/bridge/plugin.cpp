// The table of plug-in commands, filled while the application is built.
#include "shell/plugin.h"

namespace shell {

void PluginRegistry::add(std::string full_name, PluginCommand command) {
  commands_.insert_or_assign(std::move(full_name), std::move(command));
}

const PluginCommand* PluginRegistry::find(std::string_view full_name) const {
  const auto it = commands_.find(full_name);
  return it == commands_.end() ? nullptr : &it->second;
}

}  // namespace shell
