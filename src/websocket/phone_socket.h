// The stream under a phone's WebSocket: a TCP stream with an expiry for the opening
// handshake, whose WebSocket teardown closes the socket at once instead of waiting for the
// phone to close its side.
#pragma once

#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>

namespace vorlane::websocket {

class PhoneSocket final : public boost::beast::tcp_stream {
 public:
  using boost::beast::tcp_stream::tcp_stream;
};

// Found by the WebSocket stream through argument-dependent lookup. Beast's own teardown
// reads until the peer's end of stream, so a phone that sent close, or broke the protocol,
// and then lingered would keep its connection; here the connection ends with the close
// frame that Beast has just written.
inline void teardown(boost::beast::role_type, PhoneSocket& stream, boost::beast::error_code& ec) {
  ec = {};
  stream.close();
}

template <class Handler>
void async_teardown(boost::beast::role_type, PhoneSocket& stream, Handler&& handler) {
  stream.close();
  boost::asio::post(stream.get_executor(),
                    boost::asio::append(std::forward<Handler>(handler), boost::beast::error_code{}));
}

}  // namespace vorlane::websocket
