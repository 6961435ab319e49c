// Trimming of Unicode White_Space around a phone's link text.
#pragma once

#include <string_view>

namespace vorlane::websocket {

bool is_white_space(char32_t c);
// Removes White_Space code points at both ends of valid UTF-8 text.
std::string_view trim_white_space(std::string_view text);

}  // namespace vorlane::websocket
