// Every IP address the machine's own interfaces hold, IPv4 and IPv6, read anew per call.
#pragma once

#include <sys/socket.h>

#include <array>
#include <cstdint>
#include <vector>

namespace platform::netinfo {

struct IpAddress {
  int family = AF_INET;                  // AF_INET or AF_INET6
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first four
  bool operator==(const IpAddress&) const = default;
};

// An IPv4-mapped IPv6 address counts as its IPv4 address; anything else not IP gives none.
bool ip_of(const sockaddr* address, socklen_t length, IpAddress& out);

// Empty when the system cannot list them.
std::vector<IpAddress> interface_addresses();

}  // namespace platform::netinfo
