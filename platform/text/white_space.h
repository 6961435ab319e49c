// Trimming of Unicode White_Space (the 25 characters of the property) at the ends of UTF-8
// text: page values and a phone's link text.
#pragma once

#include <cstddef>
#include <string_view>

namespace platform::text {

// `text` without its leading and trailing White_Space characters; inner ones are kept.
// U+200B and U+FEFF are not White_Space, and ill-formed bytes never count as such.
std::string_view trim_white_space(std::string_view text);

// The length in bytes of the White_Space characters at the start of `text`.
std::size_t leading_white_space(std::string_view text);

}  // namespace platform::text
