// TCP keep-alive on a phone's socket: a phone that leaves the network, sleeps or loses power
// without closing its connection is found by the system's probes, and its next read fails.
// The probes are TCP segments, not WebSocket frames: the phone's app sees nothing of them.
#pragma once

#include <chrono>

#include <boost/asio/ip/tcp.hpp>
#include <boost/system/error_code.hpp>

namespace vorlane::phone {

struct KeepAlive {
  std::chrono::seconds idle{30};      // silence before the first probe
  std::chrono::seconds interval{10};  // between unanswered probes
  int probes = 3;                     // unanswered probes that end the connection
  // Also the longest that data sent to the phone may stay unacknowledged: while a pong is
  // unanswered the system sends no probes, so a phone that vanished right after its ping
  // would otherwise be retried for many minutes.
  std::chrono::milliseconds bound() const { return idle + interval * probes; }
};

boost::system::error_code enable_keep_alive(boost::asio::ip::tcp::socket& socket, const KeepAlive& settings);

}  // namespace vorlane::phone
