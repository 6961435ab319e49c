// Trimming by the Unicode White_Space property, as the page values need.
#pragma once

#include <cstddef>
#include <string_view>

namespace vorlane {

// `text` (UTF-8) without leading and trailing White_Space characters; U+200B and U+FEFF
// are not whitespace. Inner whitespace is kept.
std::string_view trim_whitespace(std::string_view text);

// The length in bytes of the White_Space characters at the start of `text`.
std::size_t leading_white_space(std::string_view text);

}  // namespace vorlane
