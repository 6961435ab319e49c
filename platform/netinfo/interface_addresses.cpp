/*
 * Lists the IP addresses held by the machine's interfaces by walking getifaddrs and converting
 * each socket address with ip_of. Entries that are neither IPv4 nor IPv6 are dropped, and the
 * unique_ptr frees the list on every return.
 */
#include "platform/netinfo/interface_addresses.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <memory>

namespace platform::netinfo {

bool ip_of(const sockaddr* address, socklen_t length, IpAddress& out) {
  if (address == nullptr) return false;
  // Reset first, so family falls back to AF_INET and the bytes an IPv4 address leaves unused are
  // zero, which the defaulted == compares.
  out = IpAddress{};
  if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    std::memcpy(&v4, address, sizeof v4);
    std::memcpy(out.bytes.data(), &v4.sin_addr.s_addr, 4);
    return true;
  }
  if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    // ::ffff:a.b.c.d is reported as the IPv4 address a.b.c.d, so it compares equal to the same
    // address seen over IPv4.
    static constexpr std::uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6.sin6_addr.s6_addr, mapped_prefix, 12) == 0) {
      std::memcpy(out.bytes.data(), v6.sin6_addr.s6_addr + 12, 4);
      return true;
    }
    out.family = AF_INET6;
    std::memcpy(out.bytes.data(), v6.sin6_addr.s6_addr, 16);
    return true;
  }
  return false;
}

std::vector<IpAddress> interface_addresses() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::unique_ptr<ifaddrs, decltype(&freeifaddrs)> owner(list, &freeifaddrs);
  std::vector<IpAddress> out;
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr) continue;
    // getifaddrs gives no length, so it is taken from the family; other families still fail in
    // ip_of.
    const socklen_t length = entry->ifa_addr->sa_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
    IpAddress ip;
    if (ip_of(entry->ifa_addr, length, ip)) out.push_back(ip);
  }
  return out;
}

}  // namespace platform::netinfo
