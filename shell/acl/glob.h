// The patterns of the permission table: window labels and opener URLs. "*" matches any run
// of characters ("/" included), "?" one character; matching is case-sensitive and whole.
#pragma once

#include <string_view>

namespace shell::acl {

bool glob_match(std::string_view pattern, std::string_view text);

// Character classes are not supported: a pattern using them, or an empty one, is refused
// when the table is built rather than matched wrongly.
bool glob_is_valid(std::string_view pattern);

}  // namespace shell::acl
