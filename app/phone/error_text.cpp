/*
 * Turns Boost error codes and limit breaches into the log texts of phone failures.
 * classify_read_failure maps a failed WebSocket read to either a clean close or an error text, and
 * checks the frame watch's breach before anything else. Time-outs, system errors and other
 * categories each pass through io_error_text or protocol_error, so their prefixes stay the same
 * everywhere.
 */
#include "app/phone/error_text.h"

#include <boost/asio/error.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/websocket/error.hpp>

namespace vorlane::phone {

namespace ws = boost::beast::websocket;

std::string protocol_error(std::string_view detail) { return std::string(kProtocolPrefix).append(detail); }

std::string os_error_text(const boost::system::error_code& ec) {
  return ec.message() + " (os error " + std::to_string(ec.value()) + ")";
}

std::string io_error_text(const boost::system::error_code& ec) {
  // The stream's own expiry reads as the system's time-out.
  if (ec == boost::beast::error::timeout) return io_error_text(boost::asio::error::timed_out);
  if (ec.category() == boost::system::system_category()) return "IO error: " + os_error_text(ec);
  return "IO error: " + ec.message();
}

std::string message_too_long(const LimitBreach& breach) {
  return "Space limit exceeded: Message too long: " + std::to_string(breach.size) + " > " + std::to_string(breach.max);
}

ReadOutcome classify_read_failure(const boost::system::error_code& ec, const std::optional<LimitBreach>& breach) {
  // A breach wins over whatever `ec` holds, so the text carries the size the phone announced and
  // the limit it passed.
  if (breach) return {ReadEnd::error, message_too_long(*breach)};
  if (ec == ws::error::closed) return {ReadEnd::close_message, {}};
  // A phone that stopped inside a message.
  if (ec == boost::beast::error::timeout) return {ReadEnd::error, io_error_text(ec)};
  if (ec == boost::asio::error::eof) {
    return {ReadEnd::error, protocol_error("Connection reset without closing handshake")};
  }
  if (ec == ws::error::message_too_big || ec == ws::error::buffer_overflow) {
    // The frame watch finds every announced size first; this is Beast's own check behind it.
    return {ReadEnd::error, "Space limit exceeded: Message too long: more than " + std::to_string(kMaxMessageBytes)};
  }
  if (ec == ws::error::bad_unmasked_frame)
    return {ReadEnd::error, protocol_error("Received an unmasked frame from client")};
  if (ec == ws::error::bad_frame_payload)
    return {ReadEnd::error, "UTF-8 encoding error: invalid UTF-8 in a text message"};
  if (ec.category() == boost::system::system_category()) return {ReadEnd::error, io_error_text(ec)};
  return {ReadEnd::error, protocol_error(ec.message())};
}

}  // namespace vorlane::phone
