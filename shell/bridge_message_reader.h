// Reads the JSON text of a bridge message into a tree. Arrays of integers 0..255 that are
// members of its "args" object are read into bytes by a scan of their own and held as
// JSON binary values: an image crosses the bridge as millions of such numbers.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace shell {

// Error: the JSON parser's text for `text` as given.
core::Result<nlohmann::json> read_message_tree(std::string_view text);

}  // namespace shell
