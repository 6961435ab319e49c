// The mobile link's commands: start and stop the phone server, the local address and the
// pairing code.
#include "app/calls/command_table.h"
#include "app/phone/pairing_code.h"
#include "app/phone/server.h"
#include "app/phone/server_state.h"
#include "core/json/json_writer.h"
#include "platform/netinfo/local_ipv4.h"

namespace vorlane {

namespace {

// Holds the state lock for the whole body, so start and stop never interleave. A second start
// while running only replies null.
boost::asio::awaitable<core::CommandReply> start_mobile_server(core::Payload, CommandContext ctx) {
  auto state = co_await ctx.state->lock();
  if (state->running) co_return core::CommandReply::null();
  // Each run gets a fresh shutdown channel starting at false. Stop ends the run by sending true on
  // it.
  auto [tx, rx] = core::make_watch_channel(false);
  state->shutdown_tx = std::move(tx);
  state->shutdown_rx = core::WatchReceiver(rx);
  state->running = true;
  state->client_count->store(0);
  const MobileLinkOptions& options = ctx.state->options();
  // The connection table is new for every run, with its cap and per-address limit taken from the
  // options.
  state->connections = std::make_shared<phone::RunConnections>(phone::connection_cap(options.max_connections),
                                                               options.connections_per_address);
  // The overall link semaphore and the message budget are created on the first start only, and
  // later runs reuse the same objects.
  if (!state->links_in_all) {
    state->links_in_all = std::make_shared<core::AsyncSemaphore>(options.links_in_all);
    state->message_budget = std::make_shared<phone::MessageBudget>(options.message_budget);
  }
  // The reply is null once the run is spawned. The call does not wait for the run to finish.
  phone::spawn_server_run({ctx.app, ctx.runtime, ctx.state, state->client_count, std::move(rx), state->connections,
                           state->links_in_all, state->message_budget});
  co_return core::CommandReply::null();
}

// Stopping a server that is not running is a no-op with a null reply.
boost::asio::awaitable<core::CommandReply> stop_mobile_server(core::Payload, CommandContext ctx) {
  auto state = co_await ctx.state->lock();
  if (!state->running) co_return core::CommandReply::null();
  // When the shutdown signal cannot be sent, running stays true and a WebSocket error is returned.
  if (auto sent = state->shutdown_tx.send(true); !sent) {
    co_return core::CommandReply::error(AppError::WebSocket("Failed to send shutdown: " + sent.error()));
  }
  state->running = false;
  // The run's phones are ended too, and the reply waits until each is counted out and the
  // listener is closed: a later start binds again and never counts down for them.
  state->connections->close_all();
  co_await state->connections->drained();
  // The count is reset only after every connection has drained.
  state->client_count->store(0);
  co_return core::CommandReply::null();
}

// Shared by both inline commands, so a lookup failure reads the same in each: "Network info error:
// Failed to get local IP: …".
core::Result<std::string, AppError> local_ip() {
  auto ip = platform::netinfo::local_ipv4_address();
  if (!ip) return core::Err{AppError::NetworkInfo("Failed to get local IP: " + ip.error())};
  return std::move(*ip);
}

core::CommandReply get_local_ip(const core::Payload&, const CommandContext&) {
  auto ip = local_ip();
  if (!ip) return core::CommandReply::error(ip.error());
  return core::CommandReply::value(core::json_string(*ip));
}

core::CommandReply get_pairing_qr(const core::Payload&, const CommandContext&) {
  auto ip = local_ip();
  if (!ip) return core::CommandReply::error(ip.error());
  // The pairing text is built from the local address and rendered as a QR data URL. A failure at
  // either step is returned as the error.
  auto url = phone::pairing_qr_data_url(phone::pairing_text(*ip));
  if (!url) return core::CommandReply::error(url.error());
  return core::CommandReply::value(core::json_string(*url));
}

}  // namespace

void register_mobile_commands(CommandTable& table) {
  // The steps name the action, so an exception thrown in either body reads, for example,
  // "WebSocket error: Failed to stop server: …".
  table.add_task("start_mobile_server", start_mobile_server, {AppError::WebSocket, "Failed to start server"});
  table.add_task("stop_mobile_server", stop_mobile_server, {AppError::WebSocket, "Failed to stop server"});
  table.add_inline("get_local_ip", get_local_ip);
  table.add_inline("get_pairing_qr", get_pairing_qr);
}

}  // namespace vorlane
