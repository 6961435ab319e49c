// UTF-8: which bytes are well-formed, the repair of those that are not, and the encoding
// of one code point.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Well-formed UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF. NUL is a
// character like any other.
bool is_valid_utf8(std::string_view bytes);

// Copies well-formed UTF-8 and writes one U+FFFD for each maximal subpart of an
// ill-formed sequence (the Unicode and WHATWG replacement rule).
std::string decode_utf8_lossy(std::string_view bytes);

// Appends the UTF-8 form of `code_point` (at most U+10FFFF).
void append_utf8(std::string& out, char32_t code_point);

}  // namespace platform::text
