// The fetch's user-facing failure texts, in one place.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace vorlane::http_texts {

inline constexpr std::string_view kCouldNotReach =
    "Could not reach the ZRA portal. ZRA's servers may be temporarily down, or your internet connection may be "
    "unavailable. Please check your connection and try again in a few minutes.";
inline constexpr std::string_view kTimedOut =
    "The request to ZRA timed out. ZRA's servers may be slow or overloaded. Please try again in a few minutes.";
inline constexpr std::string_view kRateLimited =
    "ZRA's portal is rate-limiting requests. Please wait a moment and try again.";

std::string network_error(std::string_view cause);
std::string body_read_failed(std::string_view cause);
// A link from another device whose host resolved to an address it may not reach.
std::string refused_address(std::string_view host, std::string_view address);

// The failure text for a final status, or nothing for 2xx.
std::optional<std::string> status_failure(long code);

}  // namespace vorlane::http_texts
