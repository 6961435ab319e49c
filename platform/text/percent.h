// Percent-decoding, as URL hosts and request paths are read.
#pragma once

#include <string>
#include <string_view>

namespace platform::text {

// Each "%" followed by two hex digits becomes that byte; any other "%" stays as it is.
// One pass: an escape that decoding makes ("%2541" gives "%41") is not decoded again.
// The result is bytes, not necessarily UTF-8.
std::string percent_decode(std::string_view text);

}  // namespace platform::text
