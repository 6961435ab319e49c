#include "app/phone/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/websocket/stream.hpp>

#include "app/phone/error_text.h"
#include "app/phone/handshake.h"
#include "app/phone/link_queue.h"
#include "app/phone/log_target.h"
#include "app/phone/message_buffer.h"
#include "app/phone/mobile_events.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "platform/text/white_space.h"
#include "shell/api/app_handle.h"

namespace vorlane::phone {

namespace {

namespace beast = boost::beast;
using boost::asio::as_tuple;
using boost::asio::use_awaitable;
using Stream = beast::websocket::stream<PhoneSocket>;

std::string address_text(const boost::asio::ip::tcp::endpoint& peer) {
  return peer.address().to_string() + ":" + std::to_string(peer.port());
}

// Test-and-insert as one hold of the set's lock; true when the link is new.
boost::asio::awaitable<bool> admit_link(InFlightUrls& in_flight, const LinkText& url) {
  auto guard = co_await in_flight.mutex.lock();
  if (in_flight.urls.contains(*url)) {
    core::log::info(kLogTarget, {"Duplicate URL skipped: ", *url});
    co_return false;
  }
  in_flight.urls.insert(url);
  co_return true;
}

// Trims the message in place, so that the link keeps the message's own storage.
LinkText link_of(std::string message) {
  const std::string_view kept = platform::text::trim_white_space(message);
  const std::size_t start = static_cast<std::size_t>(kept.data() - message.data());
  const std::size_t length = kept.size();
  message.erase(start + length);
  message.erase(0, start);
  return std::make_shared<const std::string>(std::move(message));
}

// Hands the phone's links to their tasks in the order sent, each once it has one of the
// phone's places and one of all phones'. It outlives the connection: every link that was
// announced is fetched and reported, also after the phone has gone or the run was stopped.
boost::asio::awaitable<void> start_waiting_links(ConnectionContext ctx, std::shared_ptr<LinkQueue> queue) {
  auto phone_places = std::make_shared<core::AsyncSemaphore>(ctx.links_per_phone);
  for (;;) {
    auto next = queue->next();
    if (co_await std::move(next) == nullptr) co_return;
    auto phone_wait = phone_places->acquire();
    core::AsyncSemaphore::Permit phone_place = co_await std::move(phone_wait);
    // With every phone's places taken this phone's next link waits, whoever floods.
    auto all_wait = ctx.links_in_all->acquire();
    core::AsyncSemaphore::Permit all_place = co_await std::move(all_wait);
    LinkQueue::Taken link = queue->pop();
    LinkPlaces places{phone_places, ctx.links_in_all, std::move(phone_place), std::move(all_place),
                      std::move(link.mark)};
    ctx.runtime->spawn(ctx.link_processor(
        LinkJob{ctx.app, ctx.runtime, ctx.peer_policy, std::move(link.url), ctx.in_flight, std::move(places)}));
  }
}

// The connection's reading side of its queue: it tells the queue when no more links come.
struct ReadLinks {
  std::shared_ptr<LinkQueue> queue;
  ~ReadLinks() { queue->end_of_links(); }
};

boost::asio::awaitable<void> take_message(const ConnectionContext& ctx, RunConnections::Ticket& ticket,
                                          std::string message, LinkQueue& queue) {
  LinkText url = link_of(std::move(message));
  if (url->empty()) co_return;
  core::log::info(kLogTarget, {"Received URL from mobile: ", *url});
  // Past the queue's bounds this phone's next message waits unread.
  auto room_wait = queue.room_for(url->size(), ticket.stop_slot());
  std::optional<LinkQueue::Room> room = co_await std::move(room_wait);
  if (!room || ticket.stopped()) co_return;  // the run closed the connection meanwhile
  if (!co_await admit_link(*ctx.in_flight, url)) co_return;
  ctx.app->emit(kInvoiceProcessing, processing_payload(*url));
  queue.push(std::move(url), std::move(*room), UnfinishedLinks::Mark(ticket.unfinished_links()));
}

// Reads messages until the phone closes, the connection fails or the run closes it. The
// links wait in the queue for places, so that reading goes on meanwhile.
boost::asio::awaitable<void> read_links(Stream& ws, const ConnectionContext& ctx, RunConnections::Ticket& ticket,
                                        const std::string& addr) {
  auto strand = co_await boost::asio::this_coro::executor;
  const ReadLinks reading{std::make_shared<LinkQueue>(strand, ctx.link_queue, ctx.message_budget.get())};
  ctx.runtime->spawn(boost::asio::co_spawn(strand, start_waiting_links(ctx, reading.queue), use_awaitable));
  for (;;) {
    MessageBuffer message(kMaxMessageBytes);
    auto [ec, n] = co_await ws.async_read(message, as_tuple(use_awaitable));
    if (ticket.stopped()) co_return;
    if (ec) {
      const ReadOutcome outcome = classify_read_failure(ec, ws.next_layer().breach());
      if (outcome.end == ReadEnd::close_message) {
        core::log::info(kLogTarget, "Client " + addr + " sent close");
      } else {
        core::log::error(kLogTarget, "WebSocket read error from " + addr + ": " + outcome.text);
      }
      co_return;
    }
    if (!ws.got_text()) continue;
    co_await take_message(ctx, ticket, message.take(), *reading.queue);
  }
}

// The opening handshake within the time-out; error: the failure text.
boost::asio::awaitable<core::Result<void>> accept_phone(Stream& ws, std::chrono::milliseconds timeout) {
  PhoneSocket& stream = ws.next_layer();
  stream.expires_after(timeout);
  auto request = co_await read_upgrade_request(stream);
  if (!request) co_return core::err(std::move(request).error());
  auto [accept_error] = co_await ws.async_accept(*request, as_tuple(use_awaitable));
  if (accept_error) co_return core::err(io_error_text(accept_error));
  // Once connected a phone may stay silent between messages for as long as it likes.
  stream.expires_never();
  co_return core::Result<void>{};
}

FrameRules frame_rules(const ConnectionContext& ctx) {
  return {kMaxMessageBytes, ctx.message_budget.get(), ctx.message_stall_timeout};
}

}  // namespace

std::uint64_t count_down(std::atomic<std::uint64_t>& count) {
  std::uint64_t v = count.load();
  while (v > 0 && !count.compare_exchange_weak(v, v - 1)) {
  }
  return v == 0 ? 0 : v - 1;
}

boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer,
                                               ConnectionContext ctx, RunConnections::Ticket ticket) {
  const std::string addr = address_text(peer);
  core::log::info(kLogTarget, "New WebSocket connection from: " + addr);
  Stream ws(std::move(socket));
  const auto attached = ticket.attach(ws.next_layer());
  ws.read_message_max(kMaxMessageBytes);
  auto accepted = co_await accept_phone(ws, ctx.handshake_timeout);
  if (ticket.stopped()) co_return;
  if (!accepted) {
    core::log::error(kLogTarget, "WebSocket handshake failed for " + addr + ": " + accepted.error());
    co_return;
  }
  ws.next_layer().watch_frames(frame_rules(ctx));
  const std::uint64_t connected = ++*ctx.client_count;
  ctx.app->emit(kClientConnected, count_payload(connected));
  core::log::info(kLogTarget, "Client connected: " + addr + " (total: " + std::to_string(connected) + ")");

  co_await read_links(ws, ctx, ticket, addr);

  const std::uint64_t left = count_down(*ctx.client_count);
  ctx.app->emit(kClientDisconnected, count_payload(left));
  core::log::info(kLogTarget, "Client disconnected: " + addr + " (total: " + std::to_string(left) + ")");
}

}  // namespace vorlane::phone
