// The desktop's local IPv4 address: the first IPv4 address of the first interface (in the
// system's order) that carries a default route. Route metrics and link state play no part.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace platform::netinfo {

using Ipv4 = std::array<std::uint8_t, 4>;

struct Interface {
  std::string name;
  std::vector<Ipv4> addresses;  // IPv4 only, in the system's order
};

inline constexpr std::string_view kNoAddressText =
    "The Local IP Address wasn't available in the network interfaces list/table";
inline constexpr std::string_view kStrategyErrorText = "An error occurred executing the underlying strategy error.";

// The interface names of the rows of /proc/net/route whose destination is 0.0.0.0, in
// table order. Lines that do not parse are skipped.
std::vector<std::string> parse_default_routes(std::string_view route_table);

std::optional<Ipv4> select_local_ipv4(const std::vector<std::string>& default_route_interfaces,
                                      const std::vector<Interface>& interfaces);

std::string dotted(const Ipv4& address);

// Reads the routing table and the interface addresses. Error: kNoAddressText, or
// kStrategyErrorText, a line break and the system's message.
core::Result<std::string> local_ipv4_address();

}  // namespace platform::netinfo
