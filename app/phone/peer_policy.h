// Which addresses a phone's link may reach: only public ones that are not the machine's
// own, so a phone cannot make the desktop probe its own machine or local network. Tests
// allow loopback.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <vector>

#include "platform/netinfo/interface_addresses.h"

namespace vorlane {

enum class AddressClass {
  public_address,
  loopback,
  private_network,
  link_local,
  shared_cgnat,
  multicast,
  unspecified,
  reserved,    // documentation, benchmarking, IETF and future-use ranges
  transition,  // IPv6 prefixes that carry an IPv4 address to a gateway (NAT64, 6to4, Teredo)
};

// Classifies an IPv4 or IPv6 socket address (IPv4-mapped IPv6 as IPv4). Anything that is
// not an IP address counts as unspecified.
AddressClass classify_address(const sockaddr* address, socklen_t length);

enum class LoopbackPeers { refused, allowed };

// The machine's own addresses, asked for each decision (interfaces come and go).
using OwnAddresses = std::function<std::vector<platform::netinfo::IpAddress>()>;

class PeerPolicy {
 public:
  explicit PeerPolicy(LoopbackPeers loopback = LoopbackPeers::refused,
                      OwnAddresses own = platform::netinfo::interface_addresses)
      : loopback_(loopback), own_(std::move(own)) {}

  bool allows(const sockaddr* address, socklen_t length) const;
  // The form the fetch takes.
  std::function<bool(const sockaddr*, socklen_t)> predicate() const;

 private:
  LoopbackPeers loopback_;
  OwnAddresses own_;
};

}  // namespace vorlane
