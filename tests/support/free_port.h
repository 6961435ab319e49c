// A loopback port that nothing listens on right now, for a server a test starts on it or
// for a connection that must be refused. Taken below the kernel's ephemeral range: a port
// from there (bind to port 0) may be handed to another program's outgoing connection
// before the test's server binds it, which on a busy machine happens.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <random>
#include <stdexcept>

namespace test_support {

// True when a TCP socket could bind 127.0.0.1:port now (the socket is let go again).
inline bool loopback_port_free(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return bound;
}

inline std::uint16_t free_port() {
  // Below 32768, where Linux's default ephemeral range begins; from a random place, so
  // that two tests looking at once rarely meet on one number.
  constexpr std::uint16_t kFirst = 20000, kEnd = 32768;
  std::random_device seed;
  const std::uint16_t start = std::uniform_int_distribution<std::uint16_t>(kFirst, kEnd - 1)(seed);
  for (std::uint32_t i = 0; i < kEnd - kFirst; ++i) {
    const auto port = static_cast<std::uint16_t>(kFirst + (start - kFirst + i) % (kEnd - kFirst));
    if (loopback_port_free(port)) return port;
  }
  throw std::runtime_error("no free loopback port");
}

}  // namespace test_support
