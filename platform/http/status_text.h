// The form "404 Not Found" of an HTTP status: the code, a blank and the standard reason
// phrase, or "<unknown status code>".
#pragma once

#include <string>

namespace platform::http {

std::string status_text(long code);

}  // namespace platform::http
