// Whether the opener may open a link: it must match one of the scope's URL patterns, and
// the call must not name a program to open it with.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell::acl {

// Error: the text the page receives for a refused link.
core::Result<void> opener_allows(const std::vector<std::string>& scope, std::string_view url,
                                 const std::optional<std::string>& with_program);

}  // namespace shell::acl
