/*
 * Sets TCP keep-alive options on a phone socket's native handle with setsockopt, turning
 * KeepAlive's durations into the system's integer option values.
 */
#include "app/phone/keep_alive.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#include <tuple>

namespace vorlane::phone {

namespace {

boost::system::error_code set_int(int fd, int level, int name, int value) {
  if (::setsockopt(fd, level, name, &value, sizeof value) != 0) {
    return {errno, boost::system::system_category()};
  }
  return {};
}

}  // namespace

boost::system::error_code enable_keep_alive(boost::asio::ip::tcp::socket& socket, const KeepAlive& settings) {
  const int fd = socket.native_handle();
  // With the defaults, 30 s + 10 s × 3 = 60 000 ms of unacknowledged data ends the connection.
  const int user_timeout_ms = static_cast<int>(settings.bound().count());
  using Option = std::tuple<int, int, int>;
  for (const auto& [level, name, value] : {
           Option{SOL_SOCKET, SO_KEEPALIVE, 1},
           Option{IPPROTO_TCP, TCP_KEEPIDLE, static_cast<int>(settings.idle.count())},
           Option{IPPROTO_TCP, TCP_KEEPINTVL, static_cast<int>(settings.interval.count())},
           Option{IPPROTO_TCP, TCP_KEEPCNT, settings.probes},
           Option{IPPROTO_TCP, TCP_USER_TIMEOUT, user_timeout_ms},
       }) {
    // Options are set in order, and the first failure returns its errno, leaving the earlier
    // options applied.
    if (auto ec = set_int(fd, level, name, value)) return ec;
  }
  return {};
}

}  // namespace vorlane::phone
