// The stream under a phone's WebSocket: a TCP stream with an expiry for the opening
// handshake, whose WebSocket teardown closes the socket at once instead of waiting for the
// phone to close its side. Once the phone is connected, its reads follow the frames:
// limits are checked at each frame's header, before Beast reads the payload, and a phone
// that stops inside a message is timed out.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include <boost/asio/append.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/compose.hpp>
#include <boost/asio/post.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/role.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/error.hpp>

#include "app/phone/frame_watch.h"

namespace vorlane::phone {

struct FrameRules {
  std::uint64_t max_message_bytes;
  MessageBudget* budget;  // may be null
  std::chrono::milliseconds stall_timeout;
};

class PhoneSocket final : public boost::beast::tcp_stream {
 public:
  using boost::beast::tcp_stream::tcp_stream;

  // From here on (the end of the opening handshake) frames are followed.
  void watch_frames(const FrameRules& rules) {
    watch_ = std::make_unique<Watch>(rules.max_message_bytes, rules.budget, rules.stall_timeout);
  }
  // The limit the phone passed; reads fail from then on.
  const std::optional<LimitBreach>& breach() const { return breach_; }

  // Hides the TCP stream's own; the WebSocket stream reads through this one.
  template <class MutableBuffers, class Token>
  auto async_read_some(const MutableBuffers& buffers, Token&& token) {
    return boost::asio::async_compose<Token, void(boost::system::error_code, std::size_t)>(
        ReadOp<MutableBuffers>{*this, buffers}, token, get_executor());
  }

 private:
  struct Watch {
    Watch(std::uint64_t max_message, MessageBudget* budget, std::chrono::milliseconds stall)
        : frames(max_message, budget), stall_timeout(stall) {}
    FrameWatch frames;
    std::chrono::milliseconds stall_timeout;
  };

  template <class MutableBuffers>
  struct ReadOp {
    PhoneSocket& socket;
    MutableBuffers buffers;
    bool started = false;

    template <class Self>
    void operator()(Self& self, boost::system::error_code ec = {}, std::size_t n = 0) {
      if (!started) {
        started = true;
        if (socket.breach_) {
          boost::asio::post(
              socket.get_executor(),
              boost::asio::append(std::move(self), boost::system::error_code(kBreachError), std::size_t{0}));
          return;
        }
        socket.arm_stall_timeout();
        static_cast<boost::beast::tcp_stream&>(socket).async_read_some(buffers, std::move(self));
        return;
      }
      if (!ec) n = socket.follow(buffers, n, ec);
      self.complete(ec, n);
    }
  };

  static constexpr boost::beast::websocket::error kBreachError = boost::beast::websocket::error::message_too_big;

  void arm_stall_timeout() {
    if (!watch_) return;
    if (watch_->frames.inside_message()) {
      expires_after(watch_->stall_timeout);
    } else {
      expires_never();
    }
  }

  // Passes the bytes read to the frame watch; gives how many of them the reader gets.
  template <class MutableBuffers>
  std::size_t follow(const MutableBuffers& buffers, std::size_t n, boost::system::error_code& ec) {
    if (!watch_) return n;
    std::size_t left = n;
    for (auto it = boost::asio::buffer_sequence_begin(buffers);
         left > 0 && it != boost::asio::buffer_sequence_end(buffers); ++it) {
      const boost::asio::mutable_buffer b(*it);
      const std::size_t size = std::min(b.size(), left);
      auto found = watch_->frames.take({static_cast<const std::uint8_t*>(b.data()), size});
      if (found) {
        breach_ = found->breach;
        const std::size_t kept = n - left + found->before_header;
        // The bytes in front of the header are still read; the next read fails.
        if (kept == 0) ec = kBreachError;
        return kept;
      }
      left -= size;
    }
    return n;
  }

  std::unique_ptr<Watch> watch_;
  std::optional<LimitBreach> breach_;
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

}  // namespace vorlane::phone
