// Reads the capability files in name order (app-windows before main-extras) and resolves them.
#include "app/app_permissions.h"

#include <vector>

#include "app/capability_files.h"

namespace vorlane {

Result<shell::acl::PermissionTable> build_permission_table() {
  std::vector<shell::acl::Capability> capabilities;
  for (const CapabilityFile& file : capability_files()) {
    auto capability = shell::acl::parse_capability(file.json);
    if (!capability) return err(std::string(file.name) + ": " + capability.error());
    capabilities.push_back(std::move(*capability));
  }
  return shell::acl::resolve_permission_table(capabilities);
}

}  // namespace vorlane
