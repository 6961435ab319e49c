// The application's permission table, resolved from its compiled-in capability files.
#pragma once

#include "shell/acl/permission_table.h"
#include "src/lib/result.h"

namespace vorlane {

// Error: the capability file and what is wrong with it.
Result<shell::acl::PermissionTable> build_permission_table();

}  // namespace vorlane
