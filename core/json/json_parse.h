// Parsing JSON text that comes from outside the process: nesting is bounded while the text
// is read, so no hostile text can build a tree that recursion over it (copy, dump, compare)
// would overflow the stack on.
#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace core {

// Deep enough for any document of ours, shallow enough for every recursive walk.
inline constexpr std::size_t kMaxJsonDepth = 512;

// Error: nlohmann's parse error text, or "JSON nested deeper than {max_depth} levels".
Result<nlohmann::json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);
// The same with the keys of every object kept in text order.
Result<nlohmann::ordered_json> parse_ordered_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// The text parse_json gives when the nesting goes past max_depth.
std::string too_deep_text(std::size_t max_depth);

}  // namespace core
