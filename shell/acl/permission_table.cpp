// Builds the permission table from the capabilities and checks page calls against it.
#include "shell/acl/permission_table.h"

#include <algorithm>

#include "shell/acl/definitions.h"
#include "shell/acl/glob.h"

namespace shell::acl {

namespace {

using core::err;
using core::Result;

// Only commands with this prefix are checked against the table; check_call sends all others on
// unchecked.
constexpr std::string_view kPluginPrefix = "plugin:";
// Sets include sets; a cycle in the definitions must not recurse without end.
constexpr int kMaxDepth = 8;

// Gathers everything one capability's permission references expand to. The sets merge duplicates
// that arrive through overlapping defaults.
struct Expansion {
  std::set<std::string> allowed;
  std::set<std::string> refused;
  std::vector<std::pair<std::string, std::string>> scopes;  // command group, URL pattern
};

// Builds the name check_call receives: group command_group "window" and command "set_title" give
// "plugin:window|set_title".
std::string full_name(const PermissionGroup& group, std::string_view command) {
  return std::string(kPluginPrefix) + std::string(group.command_group) + "|" + std::string(command);
}

// A linear search over the built-in groups by exact name; nullptr when no group matches.
const PermissionGroup* find_group(std::string_view name) {
  for (const auto& group : builtin_groups()) {
    if (group.name == name) return &group;
  }
  return nullptr;
}

Result<void> expand(std::string_view reference, Expansion& out, int depth);

// Depth grows by one for each nested set. A reference at depth 0 may therefore nest eight levels
// before it is refused, which stops a set cycle from recursing forever.
Result<void> expand_in_group(const PermissionGroup& group, std::string_view permission, Expansion& out, int depth) {
  if (depth > kMaxDepth) return err("permission sets nest too deeply at `" + std::string(permission) + "`");
  if (permission == "default") {
    for (const std::string& member : group.default_set) {
      // A member containing a colon names another group's permission and is resolved through
      // expand. A bare member names a permission of this same group.
      auto expanded = member.find(':') != std::string::npos ? expand(member, out, depth + 1)
                                                            : expand_in_group(group, member, out, depth + 1);
      // The first failing member stops the expansion. Anything already added to `out` stays there,
      // but the caller discards it along with the error.
      if (!expanded) return expanded;
    }
    return {};
  }
  // Scope permissions are matched before commands, so a scope name that also looks like an allow
  // name adds patterns rather than granting a command.
  for (const auto& scope : group.scopes) {
    if (scope.name != permission) continue;
    for (std::string_view pattern : scope.allowed) out.scopes.emplace_back(group.command_group, pattern);
    return {};
  }
  for (std::string_view command : group.commands) {
    if (permission_name("allow", command) == permission) {
      out.allowed.insert(full_name(group, command));
      return {};
    }
    if (permission_name("deny", command) == permission) {
      out.refused.insert(full_name(group, command));
      return {};
    }
  }
  return err("unknown permission `" + std::string(group.name) + ":" + std::string(permission) + "`");
}

Result<void> expand(std::string_view reference, Expansion& out, int depth) {
  // The split is at the last colon, so group names may contain colons: "core:window:allow-close"
  // gives group "core:window" and permission "allow-close".
  std::size_t colon = reference.rfind(':');
  if (colon == std::string_view::npos) return err("permission `" + std::string(reference) + "` names no group");
  const PermissionGroup* group = find_group(reference.substr(0, colon));
  if (group == nullptr) return err("unknown permission group in `" + std::string(reference) + "`");
  return expand_in_group(*group, reference.substr(colon + 1), out, depth);
}

// A grant covers a window when any of its capability's label patterns matches the whole label.
bool grant_covers(const Grant& grant, std::string_view window_label) {
  return std::any_of(grant.windows.begin(), grant.windows.end(),
                     [&](const std::string& pattern) { return glob_match(pattern, window_label); });
}

}  // namespace

// Any bad window pattern or unknown permission fails the whole table, naming the capability; no
// partial table is returned.
Result<PermissionTable> resolve_permission_table(std::span<const Capability> capabilities) {
  PermissionTable table;
  for (const Capability& capability : capabilities) {
    for (const std::string& pattern : capability.windows) {
      if (!glob_is_valid(pattern)) {
        return err("capability `" + capability.identifier + "`: invalid window pattern `" + pattern + "`");
      }
    }
    Expansion expansion;
    for (const std::string& reference : capability.permissions) {
      auto expanded = expand(reference, expansion, 0);
      if (!expanded) return err("capability `" + capability.identifier + "`: " + expanded.error());
    }
    // Each allowed command records which capability granted it and for which window patterns, so
    // check_call can test the calling window.
    for (const std::string& name : expansion.allowed) {
      table.granted[name].push_back({capability.identifier, capability.windows});
    }
    // Denials are pooled across all capabilities and are not tied to windows. A deny in any
    // capability blocks that command in every window.
    table.refused.insert(expansion.refused.begin(), expansion.refused.end());
    // Scope patterns are merged per command group across capabilities, without regard to windows,
    // and repeated patterns are kept once.
    for (auto& [group, pattern] : expansion.scopes) {
      auto& patterns = table.group_scopes[group];
      if (std::find(patterns.begin(), patterns.end(), pattern) == patterns.end()) patterns.push_back(pattern);
    }
  }
  return table;
}

PageOrigin page_origin_of(std::string_view page_uri) {
  constexpr std::string_view kOrigin = "app://localhost";
  if (page_uri.substr(0, kOrigin.size()) != kOrigin) return PageOrigin::Remote;
  std::string_view rest = page_uri.substr(kOrigin.size());
  return rest.empty() || rest.front() == '/' ? PageOrigin::App : PageOrigin::Remote;
}

AclDecision check_call(const PermissionTable& table, std::string_view command, std::string_view window_label,
                       PageOrigin origin) {
  // Commands without the "plugin:" prefix are dispatched without any ACL check.
  if (command.substr(0, kPluginPrefix.size()) != kPluginPrefix) return {AclDecision::Kind::Dispatch, {}, nullptr};
  AclDecision refused{AclDecision::Kind::Refused, "Command " + std::string(command) + " not allowed by ACL", nullptr};
  // Remote pages are refused every plugin command, and a pooled denial overrides any grant.
  if (origin != PageOrigin::App || table.refused.contains(command)) return refused;

  auto it = table.granted.find(command);
  if (it == table.granted.end()) return refused;
  // The command must be granted by at least one capability whose window patterns match the calling
  // window's label.
  bool selected =
      std::any_of(it->second.begin(), it->second.end(), [&](const Grant& g) { return grant_covers(g, window_label); });
  if (!selected) return refused;

  // Takes the text between the prefix and '|': "plugin:opener|open_url" gives "opener". The
  // returned scope pointer points into `table`, so it is valid only while the table lives
  // unchanged; it is nullptr when the group has no patterns.
  std::string_view group = command.substr(kPluginPrefix.size());
  group = group.substr(0, group.find('|'));
  auto scope = table.group_scopes.find(group);
  return {AclDecision::Kind::Allowed, {}, scope == table.group_scopes.end() ? nullptr : &scope->second};
}

}  // namespace shell::acl
