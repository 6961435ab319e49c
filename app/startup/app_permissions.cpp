// Reads the capability files in name order (app-windows before main-extras) and resolves them.
#include "app/startup/app_permissions.h"

#include <vector>

#include "app/startup/capability_files.h"

namespace vorlane {

core::Result<shell::acl::PermissionTable> build_permission_table() {
  std::vector<shell::acl::Capability> capabilities;
  for (const CapabilityFile& file : capability_files()) {
    auto capability = shell::acl::parse_capability(file.json);
    if (!capability) return core::err(std::string(file.name) + ": " + capability.error());
    capabilities.push_back(std::move(*capability));
  }
  return shell::acl::resolve_permission_table(capabilities);
}

}  // namespace vorlane
