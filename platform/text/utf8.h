// Lossy UTF-8 decoding: response bodies and every text a parsed document hands out.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Copies well-formed UTF-8 and writes one U+FFFD for each maximal subpart of an
// ill-formed sequence (the Unicode and WHATWG replacement rule).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace platform::text
