// The application's permission table, resolved from its compiled-in capability files.
#pragma once

#include "core/result.h"
#include "shell/acl/permission_table.h"

namespace vorlane {

// Error: the capability file and what is wrong with it.
core::Result<shell::acl::PermissionTable> build_permission_table();

}  // namespace vorlane
