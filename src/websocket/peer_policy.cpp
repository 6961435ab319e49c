/*
 * Sorts a socket address into an address class by its IPv4 or IPv6 prefix. PeerPolicy admits only
 * public addresses, plus loopback when it is built with LoopbackPeers::allowed. The address is
 * copied out of the sockaddr only after the family and length checks. IPv4 is compared in host
 * byte order, and IPv4-mapped IPv6 addresses go through the IPv4 rules.
 */
#include "src/websocket/peer_policy.h"

#include <netinet/in.h>

#include <cstdint>
#include <cstring>

namespace vorlane {

namespace {

AddressClass classify_ipv4(std::uint32_t a) {
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x00000000, 8)) return AddressClass::unspecified;
  if (in(0x7F000000, 8)) return AddressClass::loopback;
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)) return AddressClass::private_network;
  if (in(0xA9FE0000, 16)) return AddressClass::link_local;
  if (in(0x64400000, 10)) return AddressClass::shared_cgnat;
  if (in(0xE0000000, 4)) return AddressClass::multicast;
  // Every address not matched above is public.
  return AddressClass::public_address;
}

AddressClass classify_ipv6(const std::uint8_t (&b)[16]) {
  static constexpr std::uint8_t mapped_prefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
  if (std::memcmp(b, mapped_prefix, 12) == 0) {
    return classify_ipv4(std::uint32_t(b[12]) << 24 | std::uint32_t(b[13]) << 16 | std::uint32_t(b[14]) << 8 | b[15]);
  }
  bool zero_head = true;
  // zero_head covers the first 15 bytes; the last byte then tells :: (0) from ::1 (1).
  for (int i = 0; i < 15; ++i) zero_head = zero_head && b[i] == 0;
  if (zero_head && b[15] == 0) return AddressClass::unspecified;
  if (zero_head && b[15] == 1) return AddressClass::loopback;
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::private_network;                 // fc00::/7
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::link_local;      // fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return AddressClass::private_network;  // fec0::/10
  if (b[0] == 0xFF) return AddressClass::multicast;
  return AddressClass::public_address;
}

}  // namespace

AddressClass classify_address(const sockaddr* address, socklen_t length) {
  if (address == nullptr) return AddressClass::unspecified;
  // The length check keeps the memcpy within the caller's buffer; a shorter length falls through
  // to unspecified.
  if (address->sa_family == AF_INET && length >= socklen_t(sizeof(sockaddr_in))) {
    sockaddr_in v4;
    // Copying into a local avoids reading the address through a pointer of another type.
    std::memcpy(&v4, address, sizeof v4);
    return classify_ipv4(ntohl(v4.sin_addr.s_addr));
  }
  if (address->sa_family == AF_INET6 && length >= socklen_t(sizeof(sockaddr_in6))) {
    sockaddr_in6 v6;
    std::memcpy(&v6, address, sizeof v6);
    return classify_ipv6(v6.sin6_addr.s6_addr);
  }
  return AddressClass::unspecified;
}

bool PeerPolicy::allows(const sockaddr* address, socklen_t length) const {
  const AddressClass c = classify_address(address, length);
  // Private, link-local, shared, multicast and unspecified addresses are always refused.
  return c == AddressClass::public_address || (c == AddressClass::loopback && loopback_ == LoopbackPeers::allowed);
}

std::function<bool(const sockaddr*, socklen_t)> PeerPolicy::predicate() const {
  // Captures a copy of the policy, so the function stays valid after this object is gone.
  return [policy = *this](const sockaddr* address, socklen_t length) { return policy.allows(address, length); };
}

}  // namespace vorlane
