/*
 * Serves one phone's WebSocket connection. It reads the HTTP upgrade request, accepts it with a
 * message size limit, counts the client in and emits the new total, then reads text messages until
 * close or error, and finally counts the client out. Each message is trimmed and logged. It is
 * admitted only if its URL is not already in the run's in-flight set, and an admitted URL is
 * announced as processing and handed to a spawned task built by the context's link processor.
 * process_mobile_url removes its URL from that set again.
 */
#include "src/websocket/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "shell/log/log.h"
#include "shell/runtime/runtime.h"
#include "src/lib/app_handle.h"
#include "src/websocket/error_text.h"
#include "src/websocket/handshake.h"
#include "src/websocket/log_target.h"
#include "src/websocket/mobile_events.h"
#include "src/websocket/white_space.h"

namespace vorlane::websocket {

namespace {

namespace beast = boost::beast;
using boost::asio::as_tuple;
using boost::asio::use_awaitable;
using Stream = beast::websocket::stream<boost::asio::ip::tcp::socket>;

std::string address_text(const boost::asio::ip::tcp::endpoint& peer) {
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// Test-and-insert as one hold of the set's lock; true when the link is new.
boost::asio::awaitable<bool> admit_link(InFlightUrls& in_flight, const std::string& url) {
  // Holding the async mutex across both the test and the insert means that, of two messages with
  // the same URL, only one is admitted.
  auto guard = co_await in_flight.mutex.lock();
  if (in_flight.urls.contains(url)) {
    shell::log::info(kLogTarget, "Duplicate URL skipped: " + url);
    co_return false;
  }
  in_flight.urls.insert(url);
  co_return true;
}

boost::asio::awaitable<void> take_message(const ConnectionContext& ctx, std::string text) {
  std::string url(trim_white_space(text));
  // Empty or whitespace-only messages are dropped without a log line.
  if (url.empty()) co_return;
  shell::log::info(kLogTarget, "Received URL from mobile: " + url);
  if (!co_await admit_link(*ctx.in_flight, url)) co_return;
  ctx.app->emit(kInvoiceProcessing, processing_payload(url));
  // Spawned rather than awaited so the read loop keeps serving the phone while the link is
  // processed; url is moved only after its last use above.
  ctx.runtime->spawn(ctx.link_processor(LinkJob{ctx.app, ctx.runtime, ctx.peer_policy, std::move(url), ctx.in_flight}));
}

// Reads messages until the phone closes or the connection fails.
boost::asio::awaitable<void> read_links(Stream& ws, const ConnectionContext& ctx, const std::string& addr) {
  beast::flat_buffer message;
  for (;;) {
    // flat_buffer appends, so each read must start from an empty buffer.
    message.clear();
    auto [ec, n] = co_await ws.async_read(message, as_tuple(use_awaitable));
    if (ec) {
      // Both a close frame from the phone and any other failure end the loop; only the log level
      // differs.
      const ReadOutcome outcome = classify_read_failure(ec);
      if (outcome.end == ReadEnd::close_message) {
        shell::log::info(kLogTarget, "Client " + addr + " sent close");
      } else {
        shell::log::error(kLogTarget, "WebSocket read error from " + addr + ": " + outcome.text);
      }
      co_return;
    }
    // Binary frames are ignored.
    if (!ws.got_text()) continue;
    // Awaited, so messages from one connection are admitted in the order they arrived.
    co_await take_message(ctx, beast::buffers_to_string(message.data()));
  }
}

}  // namespace

// Compare-and-swap loop that decrements without going below zero and returns the new value: 3
// becomes 2 and returns 2, while 0 stays 0 and returns 0.
std::uint64_t count_down(std::atomic<std::uint64_t>& count) {
  std::uint64_t v = count.load();
  while (v > 0 && !count.compare_exchange_weak(v, v - 1)) {
  }
  return v == 0 ? 0 : v - 1;
}

boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket,
                                               boost::asio::ip::tcp::endpoint peer, ConnectionContext ctx) {
  const std::string addr = address_text(peer);
  shell::log::info(kLogTarget, "New WebSocket connection from: " + addr);
  auto request = co_await read_upgrade_request(socket);
  if (!request) {
    shell::log::error(kLogTarget, "WebSocket handshake failed for " + addr + ": " + request.error());
    co_return;
  }
  Stream ws(std::move(socket));
  // Set before accept so that it governs every later read.
  ws.read_message_max(kMaxMessageBytes);
  auto [accept_error] = co_await ws.async_accept(*request, as_tuple(use_awaitable));
  if (accept_error) {
    shell::log::error(kLogTarget, "WebSocket handshake failed for " + addr + ": " + io_error_text(accept_error));
    co_return;
  }
  // The count rises only after a successful accept, so failed handshakes never reach count_down.
  const std::uint64_t connected = ++*ctx.client_count;
  ctx.app->emit(kClientConnected, count_payload(connected));
  shell::log::info(kLogTarget, "Client connected: " + addr + " (total: " + std::to_string(connected) + ")");

  co_await read_links(ws, ctx, addr);

  const std::uint64_t left = count_down(*ctx.client_count);
  ctx.app->emit(kClientDisconnected, count_payload(left));
  shell::log::info(kLogTarget, "Client disconnected: " + addr + " (total: " + std::to_string(left) + ")");
}

}  // namespace vorlane::websocket
