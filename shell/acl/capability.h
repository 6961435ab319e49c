// A capability as the application writes it: the windows it covers and the permission sets
// it includes. Grants go to the application's own pages only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell::acl {

struct Capability {
  std::string identifier;
  std::vector<std::string> windows;      // label patterns
  std::vector<std::string> permissions;  // "group:set", e.g. "core:default"
};

// Parses one capability file: {"identifier", "windows", "permissions"[, "description"]}.
// Unknown keys are errors, so that a misspelt key cannot silently grant nothing.
core::Result<Capability> parse_capability(std::string_view json_text);

}  // namespace shell::acl
