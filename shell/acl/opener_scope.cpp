// The opener's URL scope check.
#include "shell/acl/opener_scope.h"

#include "shell/acl/glob.h"

namespace shell::acl {

// A named program is refused before any pattern is checked, whatever the scope. Otherwise the
// first matching pattern allows the link, and an empty scope refuses every URL.
core::Result<void> opener_allows(const std::vector<std::string>& scope, std::string_view url,
                                 const std::optional<std::string>& with_program) {
  if (with_program) {
    return core::err("Not allowed to open url " + std::string(url) + " with " + *with_program);
  }
  for (const std::string& pattern : scope) {
    if (glob_match(pattern, url)) return {};
  }
  return core::err("Not allowed to open url " + std::string(url));
}

}  // namespace shell::acl
