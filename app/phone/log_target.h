// The log target of every mobile-link record.
#pragma once

#include <string_view>

namespace vorlane::phone {
inline constexpr std::string_view kLogTarget = "vorlane_lib::websocket";
}
