// Repair of malformed UTF-8, so that every text the document hands out is well formed.
#pragma once

#include <string>
#include <string_view>

namespace platform::html {

// `text` with every malformed sequence replaced by U+FFFD (maximal-subpart rule).
std::string to_valid_utf8(std::string_view text);

}  // namespace platform::html
