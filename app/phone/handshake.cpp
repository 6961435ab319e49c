/*
 * Reads a WebSocket upgrade request header with Beast's parser under its own byte, read-count and
 * pacing limits, then validates it. Every failure comes back as text and nothing is written back
 * to the phone. The buffer grows read by read and is fed to the parser until the header is done.
 * After that the header lines are counted, check_upgrade_request runs, and leftover bytes are
 * rejected.
 */
#include "app/phone/handshake.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/rfc7230.hpp>

#include "app/phone/error_text.h"

namespace vorlane::phone {

namespace http = boost::beast::http;

namespace {

bool has_token(const UpgradeRequest& request, http::field field, std::string_view token) {
  auto it = request.find(field);
  // token_list matches comma-separated tokens without regard to case, so "keep-alive, Upgrade"
  // passes.
  return it != request.end() && http::token_list{it->value()}.exists(token);
}

}  // namespace

core::Result<void> check_upgrade_request(const UpgradeRequest& request) {
  if (request.method() != http::verb::get) {
    return core::err(protocol_error("Unsupported HTTP method used - only GET is allowed"));
  }
  // Beast encodes HTTP/1.1 as 11, so 10 (HTTP/1.0) fails.
  if (request.version() < 11) return core::err(protocol_error("HTTP version must be 1.1 or higher"));
  // RFC 6455 asks for Host, and the library refuses a request without one.
  if (request.find(http::field::host) == request.end()) return core::err(protocol_error("Missing \"Host\" header"));
  if (!has_token(request, http::field::connection, "upgrade")) {
    return core::err(protocol_error("No \"Connection: upgrade\" header"));
  }
  if (!has_token(request, http::field::upgrade, "websocket")) {
    return core::err(protocol_error("No \"Upgrade: websocket\" header"));
  }
  auto version = request.find(http::field::sec_websocket_version);
  if (version == request.end() || version->value() != "13") {
    return core::err(protocol_error("No \"Sec-WebSocket-Version: 13\" header"));
  }
  auto key = request.find(http::field::sec_websocket_key);
  if (key == request.end()) return core::err(protocol_error("Missing \"Sec-WebSocket-Key\" header"));
  // A key is the Base64 of 16 bytes: 24 characters; the library takes no longer one.
  if (key->value().empty() || key->value().size() > 24)
    return core::err(protocol_error("Invalid \"Sec-WebSocket-Key\" header"));
  return {};
}

boost::asio::awaitable<core::Result<UpgradeRequest>> read_upgrade_request(PhoneSocket& stream,
                                                                          const RequestLimits& limits) {
  http::request_parser<http::empty_body> parser;
  // Not eager: put stops at the end of the header, so bytes behind it stay in the buffer for the
  // junk check.
  parser.eager(false);
  parser.header_limit(static_cast<std::uint32_t>(limits.max_bytes));
  boost::beast::flat_buffer buffer;
  std::size_t total = 0;
  unsigned reads = 0;
  while (!parser.is_header_done()) {
    if (reads == limits.max_reads) co_return core::err(std::string(kAttackText));
    // Reading at most one byte beyond max_bytes lets the over-limit check fire; for example, with
    // 65 000 bytes taken, room is 65 536 + 1 - 65 000 = 537.
    const std::size_t room = std::min<std::size_t>(4096, limits.max_bytes + 1 - total);
    auto [ec, n] =
        co_await stream.async_read_some(buffer.prepare(room), boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec == boost::asio::error::eof) co_return core::err(protocol_error("Handshake not finished"));
    if (ec) co_return core::err(io_error_text(ec));
    buffer.commit(n);
    total += n;
    ++reads;
    if (total > limits.max_bytes) co_return core::err(std::string(kAttackText));
    // After 64 reads, the average must stay at least 128 bytes: 65 reads totalling 8 000 bytes
    // average 123 and fail, which stops a trickle of single bytes.
    if (reads > limits.reads_before_average && total / reads < limits.min_average_bytes) {
      co_return core::err(std::string(kAttackText));
    }
    boost::system::error_code parse_error;
    // put returns the bytes it parsed; consuming only those keeps an incomplete line in the buffer
    // for the next put.
    buffer.consume(parser.put(buffer.data(), parse_error));
    if (parse_error == http::error::need_more) continue;
    if (parse_error) co_return core::err("HTTP error: " + parse_error.message());
  }
  const UpgradeRequest& request = parser.get();
  if (static_cast<std::size_t>(std::distance(request.begin(), request.end())) > limits.max_header_lines) {
    co_return core::err("HTTP error: too many headers");
  }
  if (auto checked = check_upgrade_request(request); !checked) co_return core::err(std::move(checked).error());
  // Anything the parser did not take lies behind the header block and fails the request.
  if (buffer.size() > 0) co_return core::err(protocol_error("Junk after client request"));
  co_return parser.release();
}

}  // namespace vorlane::phone
