// The shell's own permission definitions: for every command of a core group or plug-in an
// "allow-<command>" and a "deny-<command>" permission (dashes for underscores), each group's
// "default" set, and the permissions that carry a scope instead of a command.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell::acl {

struct ScopePermission {
  std::string_view name;                  // "allow-default-urls"
  std::vector<std::string_view> allowed;  // URL patterns
};

struct PermissionGroup {
  std::string_view name;           // "core:window", "dialog"
  std::string_view command_group;  // the group in "plugin:<group>|<command>": "window", "dialog"
  std::vector<std::string_view> commands;
  // Members of "default": permissions of this group by name, or qualified sets of others.
  std::vector<std::string> default_set;
  std::vector<ScopePermission> scopes;
};

std::span<const PermissionGroup> builtin_groups();

// "allow-" or "deny-" + the command with dashes for underscores.
std::string permission_name(std::string_view verb, std::string_view command);

}  // namespace shell::acl
