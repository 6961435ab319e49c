// The mobile link's commands: start and stop the phone server, the local address and the
// pairing code.
#include "core/json/json_writer.h"
#include "platform/netinfo/local_ipv4.h"
#include "src/lib/command_table.h"
#include "src/websocket/pairing_code.h"
#include "src/websocket/server.h"
#include "src/websocket/server_state.h"

namespace vorlane {

namespace {

boost::asio::awaitable<CommandReply> start_mobile_server(Payload, CommandContext ctx) {
  // The state lock is held for the whole body, so starts and stops run one at a time. A start
  // while the server is running does nothing and replies null.
  auto state = co_await ctx.state->lock();
  if (state->running) co_return CommandReply::null();
  // A fresh watch channel starting at false gives each run its own shutdown signal. Stop later
  // sends true on it.
  auto [tx, rx] = websocket::make_watch_channel(false);
  state->shutdown_tx = std::move(tx);
  state->shutdown_rx = websocket::WatchReceiver(rx);
  state->running = true;
  state->client_count->store(0);
  const MobileLinkOptions& options = ctx.state->options();
  // A new connection set for each run, so closing and draining a stopped run touches only its own
  // phones.
  state->connections = std::make_shared<websocket::RunConnections>(websocket::connection_cap(options.max_connections),
                                                                   options.connections_per_address);
  // Created on the first start only and passed to every later run, so these limits hold across
  // restarts.
  if (!state->links_in_all) {
    state->links_in_all = std::make_shared<websocket::AsyncSemaphore>(options.links_in_all);
    state->message_budget = std::make_shared<websocket::MessageBudget>(options.message_budget);
  }
  websocket::spawn_server_run({ctx.app, ctx.runtime, ctx.state, state->client_count, std::move(rx), state->connections,
                               state->links_in_all, state->message_budget});
  co_return CommandReply::null();
}

boost::asio::awaitable<CommandReply> stop_mobile_server(Payload, CommandContext ctx) {
  auto state = co_await ctx.state->lock();
  if (!state->running) co_return CommandReply::null();
  // If the send fails, running stays true and the reply is an error, so a later stop can try
  // again.
  if (auto sent = state->shutdown_tx.send(true); !sent) {
    co_return CommandReply::error(AppError::WebSocket("Failed to send shutdown: " + sent.error()));
  }
  state->running = false;
  // The run's phones are ended too, and the reply waits until each is counted out and the
  // listener is closed: a later start binds again and never counts down for them.
  state->connections->close_all();
  // Waits with the state lock held, so a concurrent start cannot begin until the old run has
  // drained.
  co_await state->connections->drained();
  state->client_count->store(0);
  co_return CommandReply::null();
}

// Shared by get_local_ip and get_pairing_qr. A lookup error is prefixed and returned as a
// NetworkInfo error.
Result<std::string, AppError> local_ip() {
  auto ip = platform::netinfo::local_ipv4_address();
  if (!ip) return Err{AppError::NetworkInfo("Failed to get local IP: " + ip.error())};
  return std::move(*ip);
}

CommandReply get_local_ip(const Payload&, const CommandContext&) {
  auto ip = local_ip();
  if (!ip) return CommandReply::error(ip.error());
  return CommandReply::value(json_string(*ip));
}

CommandReply get_pairing_qr(const Payload&, const CommandContext&) {
  auto ip = local_ip();
  if (!ip) return CommandReply::error(ip.error());
  // The pairing text is built from the current address and returned as a data URL string.
  auto url = websocket::pairing_qr_data_url(websocket::pairing_text(*ip));
  if (!url) return CommandReply::error(url.error());
  return CommandReply::value(json_string(*url));
}

}  // namespace

void register_mobile_commands(CommandTable& table) {
  table.add_task("start_mobile_server", start_mobile_server);
  table.add_task("stop_mobile_server", stop_mobile_server);
  table.add_inline("get_local_ip", get_local_ip);
  table.add_inline("get_pairing_qr", get_pairing_qr);
}

}  // namespace vorlane
