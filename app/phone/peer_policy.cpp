/*
 * Sorts a socket address into an AddressClass by matching its bits against fixed IPv4 and IPv6
 * prefixes. PeerPolicy then allows only loopback, when its setting permits it, or a public address
 * that is not one of the machine's own. The own-address list is fetched again on each call to
 * allows. predicate captures a copy of the policy, so the callable outlives the PeerPolicy it came
 * from.
 */
#include "app/phone/peer_policy.h"

#include <netinet/in.h>

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace vorlane {

namespace {

using platform::netinfo::IpAddress;

AddressClass classify_ipv4(std::uint32_t a) {
  // Compares only the top `bits` bits: for a /12 both sides are shifted right by 20. bits is 4 to
  // 24 in every call here, so the shift stays below 32.
  auto in = [a](std::uint32_t net, int bits) { return (a >> (32 - bits)) == (net >> (32 - bits)); };
  if (in(0x00000000, 8)) return AddressClass::unspecified;
  if (in(0x7F000000, 8)) return AddressClass::loopback;
  if (in(0x0A000000, 8) || in(0xAC100000, 12) || in(0xC0A80000, 16)) return AddressClass::private_network;
  if (in(0xA9FE0000, 16)) return AddressClass::link_local;
  if (in(0x64400000, 10)) return AddressClass::shared_cgnat;
  if (in(0xE0000000, 4)) return AddressClass::multicast;
  // 192.0.0.0/24 (IETF), 192.0.2.0/24, 198.51.100.0/24 and 203.0.113.0/24 (documentation),
  // 198.18.0.0/15 (benchmarking), 240.0.0.0/4 (future use, broadcast)
  if (in(0xC0000000, 24) || in(0xC0000200, 24) || in(0xC6336400, 24) || in(0xCB007100, 24) || in(0xC6120000, 15) ||
      in(0xF0000000, 4)) {
    return AddressClass::reserved;
  }
  return AddressClass::public_address;
}

// Reads four bytes in network order as a host integer, with the first byte highest.
std::uint32_t ipv4_at(const std::uint8_t* b) {
  return std::uint32_t(b[0]) << 24 | std::uint32_t(b[1]) << 16 | std::uint32_t(b[2]) << 8 | b[3];
}

AddressClass classify_ipv6(const std::array<std::uint8_t, 16>& b) {
  auto starts = [&b](std::initializer_list<std::uint8_t> prefix) {
    return std::equal(prefix.begin(), prefix.end(), b.begin());
  };
  // Twelve leading zero bytes mean ::/96, and the last four bytes then decide between unspecified
  // (::), loopback (::1) and reserved.
  const bool zero_head = std::all_of(b.begin(), b.begin() + 12, [](std::uint8_t x) { return x == 0; });
  if (zero_head) {
    const std::uint32_t tail = ipv4_at(b.data() + 12);
    if (tail == 0) return AddressClass::unspecified;
    if (tail == 1) return AddressClass::loopback;
    return AddressClass::reserved;  // ::a.b.c.d, the deprecated IPv4-compatible form
  }
  // The mask 0xFE makes first bytes 0xFC and 0xFD both match, which covers the /7.
  if ((b[0] & 0xFE) == 0xFC) return AddressClass::private_network;                  // fc00::/7
  // Masking the top two bits of the second byte tells fe80::/10 (0x80) apart from fec0::/10
  // (0xC0).
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0x80) return AddressClass::link_local;       // fe80::/10
  if (b[0] == 0xFE && (b[1] & 0xC0) == 0xC0) return AddressClass::private_network;  // fec0::/10
  if (b[0] == 0xFF) return AddressClass::multicast;
  // starts compares only as many leading bytes as the prefix lists, so these four bytes match both
  // NAT64 prefixes named.
  if (starts({0x00, 0x64, 0xFF, 0x9B})) return AddressClass::transition;  // 64:ff9b::/96 and 64:ff9b:1::/48
  if (starts({0x20, 0x02})) return AddressClass::transition;              // 2002::/16, 6to4
  if (starts({0x20, 0x01, 0x00, 0x00})) return AddressClass::transition;  // 2001::/32, Teredo
  if (starts({0x20, 0x01, 0x0D, 0xB8})) return AddressClass::reserved;    // 2001:db8::/32, documentation
  if (starts({0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00})) return AddressClass::reserved;  // 100::/64, discard
  return AddressClass::public_address;
}

}  // namespace

AddressClass classify_address(const sockaddr* address, socklen_t length) {
  IpAddress ip;
  // An address that ip_of cannot read counts as unspecified, which allows refuses.
  if (!platform::netinfo::ip_of(address, length, ip)) return AddressClass::unspecified;
  return ip.family == AF_INET ? classify_ipv4(ipv4_at(ip.bytes.data())) : classify_ipv6(ip.bytes);
}

bool PeerPolicy::allows(const sockaddr* address, socklen_t length) const {
  const AddressClass c = classify_address(address, length);
  // Loopback is decided by the setting alone and never reaches the own-address check.
  if (c == AddressClass::loopback) return loopback_ == LoopbackPeers::allowed;
  if (c != AddressClass::public_address) return false;
  IpAddress ip;
  if (!platform::netinfo::ip_of(address, length, ip)) return false;
  // With no own-address function nothing is excluded; with one, the list is fetched again on every
  // call.
  const auto own = own_ ? own_() : std::vector<IpAddress>{};
  // A public address that the machine holds itself is refused, so a phone cannot reach this
  // desktop through that address.
  return std::find(own.begin(), own.end(), ip) == own.end();
}

std::function<bool(const sockaddr*, socklen_t)> PeerPolicy::predicate() const {
  // The lambda holds its own copy of the policy, including the own-address function.
  return [policy = *this](const sockaddr* address, socklen_t length) { return policy.allows(address, length); };
}

}  // namespace vorlane
