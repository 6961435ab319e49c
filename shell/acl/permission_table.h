// The resolved per-window permission table and the check of one page call against it.
#pragma once

#include <map>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "shell/acl/capability.h"

namespace shell::acl {

// One capability's grant of one command; always for the application's own pages.
struct Grant {
  std::string capability;
  std::vector<std::string> windows;
};

struct PermissionTable {
  std::map<std::string, std::vector<Grant>, std::less<>> granted;  // full name -> grants, capability order
  std::set<std::string, std::less<>> refused;                      // full names
  // Group-wide scopes ("opener" -> allowed URL patterns, in order).
  std::map<std::string, std::vector<std::string>, std::less<>> group_scopes;
};

// Expands the capabilities' sets through the built-in definitions. Errors: an unknown
// permission or group, a window pattern that is not valid.
core::Result<PermissionTable> resolve_permission_table(std::span<const Capability> capabilities);

// The page origin the check sees.
enum class PageOrigin { App, Remote };

// "app://localhost" pages are ours; every other origin is remote.
PageOrigin page_origin_of(std::string_view page_uri);

struct AclDecision {
  enum class Kind { Dispatch, Allowed, Refused };
  Kind kind;
  std::string error;                                // Refused: "Command {} not allowed by ACL"
  const std::vector<std::string>* scope = nullptr;  // Allowed: the group's scope, if any
};

// Names that do not begin with "plugin:" are the application's and are not checked.
AclDecision check_call(const PermissionTable& table, std::string_view command, std::string_view window_label,
                       PageOrigin origin);

}  // namespace shell::acl
