/*
 * Formats the fetch's user-facing failure texts from a cause, from a host and its address, or from
 * a final HTTP status.
 */
#include "app/portal/fetch_texts.h"

#include <fmt/format.h>

#include "platform/http/status_text.h"

namespace vorlane::http_texts {

std::string network_error(std::string_view cause) { return fmt::format("Network error contacting ZRA: {}", cause); }

std::string body_read_failed(std::string_view cause) { return fmt::format("Failed to read response body: {}", cause); }

std::string refused_address(std::string_view host, std::string_view address) {
  return fmt::format("Refused to connect to {}: its address {} is local or private", host, address);
}

// Ranges are checked in order: 2xx gives nothing, 5xx the server-issue text, 429 the fixed
// rate-limit text, and any other code (1xx, 3xx, other 4xx) the unexpected-error text, so 404
// lands in the last.
std::optional<std::string> status_failure(long code) {
  if (code >= 200 && code <= 299) return std::nullopt;
  if (code >= 500 && code <= 599) {
    return fmt::format("ZRA's portal is experiencing server issues (error {}). Please try again later.",
                       platform::http::status_text(code));
  }
  if (code == 429) return std::string(kRateLimited);
  return fmt::format("ZRA's portal returned an unexpected error (HTTP {}). Please try again.",
                     platform::http::status_text(code));
}

}  // namespace vorlane::http_texts
