// Lossy UTF-8 decoding of a response body.
#pragma once

#include <string>
#include <string_view>

namespace vorlane {

// Copies well-formed UTF-8 and writes one U+FFFD for each maximal subpart of an
// ill-formed sequence (the Unicode and WHATWG replacement rule).
std::string decode_utf8_lossy(std::string_view bytes);

}  // namespace vorlane
