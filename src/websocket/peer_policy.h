// Which addresses a phone's link may reach: only public ones, so a phone cannot make the
// desktop probe its own machine or local network. Tests allow loopback.
#pragma once

#include <sys/socket.h>

#include <functional>

namespace vorlane {

enum class AddressClass { public_address, loopback, private_network, link_local, shared_cgnat, multicast, unspecified };

// Classifies an IPv4 or IPv6 socket address (IPv4-mapped IPv6 as IPv4). Anything that is
// not an IP address counts as unspecified.
AddressClass classify_address(const sockaddr* address, socklen_t length);

enum class LoopbackPeers { refused, allowed };

class PeerPolicy {
 public:
  explicit PeerPolicy(LoopbackPeers loopback = LoopbackPeers::refused) : loopback_(loopback) {}

  bool allows(const sockaddr* address, socklen_t length) const;
  // The form the fetch takes.
  std::function<bool(const sockaddr*, socklen_t)> predicate() const;

 private:
  LoopbackPeers loopback_;
};

}  // namespace vorlane
