#include "app/phone/server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <set>
#include <tuple>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/phone/connection.h"
#include "app/phone/error_text.h"
#include "app/phone/keep_alive.h"
#include "app/phone/link_task.h"
#include "app/phone/log_target.h"
#include "app/phone/mobile_events.h"
#include "core/fs/descriptor_limit.h"
#include "core/json/json_writer.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "shell/api/app_handle.h"

namespace vorlane::phone {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr auto kResourcePause = std::chrono::milliseconds(100);
// Phones are few; this bounds what a flood of connections costs in memory.
constexpr std::size_t kMostConnections = 4096;

boost::system::error_code last_os_error() { return {errno, boost::system::system_category()}; }

// Asio opens and accepts sockets without close-on-exec: a process started meanwhile (a new
// web process after a crash) would inherit the listener and the phones' sockets, and keep
// the port bound after a stop. So both are made here, the listener also non-blocking for
// accept4.
boost::system::error_code bind_listener(tcp::acceptor& acceptor, std::uint16_t port) {
  boost::system::error_code ec;
  const tcp::endpoint endpoint(asio::ip::address_v4::any(), port);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return last_os_error();
  acceptor.assign(endpoint.protocol(), fd, ec);
  if (ec) ::close(fd);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  return ec;
}

asio::awaitable<std::tuple<boost::system::error_code, tcp::socket>> accept_close_on_exec(
    tcp::acceptor& acceptor, const asio::any_io_executor& strand) {
  for (;;) {
    const int fd = ::accept4(acceptor.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd >= 0) {
      tcp::socket socket(strand);
      boost::system::error_code ec;
      socket.assign(tcp::v4(), fd, ec);
      if (ec) ::close(fd);
      co_return std::tuple{ec, std::move(socket)};
    }
    // A connection reset while it waited, or a signal: the next one is accepted.
    if (errno == EINTR || errno == ECONNABORTED) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) co_return std::tuple{last_os_error(), tcp::socket(strand)};
    auto [ec] = co_await acceptor.async_wait(tcp::acceptor::wait_read, asio::as_tuple(asio::use_awaitable));
    if (ec) co_return std::tuple{ec, tcp::socket(strand)};
  }
}

// Out of descriptors or memory: retrying at once would only spin.
bool is_resource_error(const boost::system::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == boost::system::errc::too_many_files_open_in_system;
}

boost::asio::awaitable<void> report_bind_failure(ServerRun& run, const boost::system::error_code& ec) {
  const std::string text = os_error_text(ec);
  core::log::error(kLogTarget, "WebSocket server failed to bind: " + text);
  {
    auto locked = co_await run.state->lock();
    if (run.shutdown.same_channel(locked->shutdown_tx)) locked->running = false;
  }
  run.app->emit(kServerError, core::json_string(text));
}

// Ends the run's listening: on the strand of the accept loop, so the close and a pending
// accept never overlap. Nothing else of the run is touched.
boost::asio::awaitable<void> close_on_shutdown(core::WatchReceiver shutdown, tcp::acceptor& acceptor) {
  for (;;) {
    const bool open = (co_await shutdown.changed()).ok();
    if (shutdown.value()) {
      core::log::info(kLogTarget, "WebSocket server shutting down");
      boost::system::error_code ignored;
      acceptor.close(ignored);
      co_return;
    }
    if (!open) co_return;
  }
}

// Tells the run's connections that the listener is closed when the run's task ends.
struct ListenerClosedAtRunEnd {
  RunConnections& connections;
  ~ListenerClosedAtRunEnd() { connections.listener_closed(); }
};

// The limits a run has reported; each is reported once per run (and address).
struct ReportedLimits {
  bool cap = false;
  std::set<asio::ip::address> addresses;
};

void report_refusal(const RunConnections& connections, RunConnections::Refusal refusal, const asio::ip::address& peer,
                    ReportedLimits& reported) {
  if (refusal == RunConnections::Refusal::at_cap && !reported.cap) {
    reported.cap = true;
    core::log::warn(kLogTarget, "WebSocket connection limit of " + std::to_string(connections.cap()) +
                                    " reached: new connections are closed");
  }
  if (refusal == RunConnections::Refusal::address_at_cap && reported.addresses.insert(peer).second) {
    core::log::warn(kLogTarget, "WebSocket connection limit of " + std::to_string(connections.cap_per_address()) +
                                    " per address reached for " + peer.to_string() +
                                    ": its new connections are closed");
  }
}

void report_closed_for_room(const RunConnections& connections, const tcp::endpoint& closed) {
  core::log::warn(kLogTarget, "WebSocket connection limit of " + std::to_string(connections.cap_per_address()) +
                                  " per address reached for " + closed.address().to_string() +
                                  ": closing its oldest idle connection " + closed.address().to_string() + ":" +
                                  std::to_string(closed.port()));
}

// Hands an accepted connection to its task on its own strand, or closes it at once when
// the run is stopped or full, in all or for the peer's address.
void take_connection(ServerRun& run, const ConnectionContext& connection, const KeepAlive& keep_alive,
                     tcp::socket socket, const asio::any_io_executor& strand, ReportedLimits& reported) {
  boost::system::error_code peer_error;
  const tcp::endpoint peer = socket.remote_endpoint(peer_error);
  auto admitted = RunConnections::admit(run.connections, strand, peer);
  if (!admitted) {
    report_refusal(*run.connections, admitted.error(), peer.address(), reported);
    boost::system::error_code ignored;
    socket.close(ignored);
    return;
  }
  if (admitted->closed_for_room) report_closed_for_room(*run.connections, *admitted->closed_for_room);
  // Fails only for a socket that is no longer connected, whose handshake then fails.
  (void)enable_keep_alive(socket, keep_alive);
  run.runtime->spawn(asio::co_spawn(strand,
                                    handle_connection(std::move(socket), peer, connection, std::move(admitted->ticket)),
                                    asio::use_awaitable));
}

}  // namespace

std::size_t connection_cap(std::size_t configured) {
  if (configured > 0) return configured;
  return static_cast<std::size_t>(std::min<std::uint64_t>(kMostConnections, core::descriptor_limit() / 2));
}

void spawn_server_run(ServerRun run) {
  core::Runtime& runtime = *run.runtime;
  // A strand keeps the accept loop and the shutdown watch from running at once.
  runtime.spawn(
      asio::co_spawn(asio::make_strand(runtime.io()), run_websocket_server(std::move(run)), asio::use_awaitable));
}

boost::asio::awaitable<void> run_websocket_server(ServerRun run) {
  const MobileLinkOptions options = run.state->options();
  auto executor = co_await asio::this_coro::executor;
  // However the run ends, a stop waiting for it learns that it no longer listens.
  const ListenerClosedAtRunEnd listener_closed{*run.connections};
  tcp::acceptor acceptor(executor);
  if (auto ec = bind_listener(acceptor, options.port)) {
    // Before the state's lock, which a stop waiting for this run may hold.
    run.connections->listener_closed();
    co_await report_bind_failure(run, ec);
    co_return;
  }
  core::log::info(kLogTarget, "WebSocket server listening on 0.0.0.0:" + std::to_string(options.port));
  run.app->emit(kServerStarted, "null");

  ConnectionContext connection{run.app,
                               run.runtime,
                               run.client_count,
                               std::make_shared<InFlightUrls>(),
                               options.peer_policy,
                               options.link_processor ? options.link_processor : LinkProcessor(process_mobile_url),
                               options.handshake_timeout,
                               options.links_per_phone,
                               options.link_queue,
                               run.links_in_all,
                               run.message_budget,
                               options.message_stall_timeout};
  asio::co_spawn(executor, close_on_shutdown(std::move(run.shutdown), acceptor), asio::detached);
  ReportedLimits reported;
  while (acceptor.is_open()) {
    const asio::any_io_executor strand = asio::make_strand(run.runtime->io());
    auto [ec, socket] = co_await accept_close_on_exec(acceptor, strand);
    if (!acceptor.is_open()) break;
    if (ec) {
      core::log::error(kLogTarget, "WebSocket accept error: " + os_error_text(ec));
      if (is_resource_error(ec)) {
        asio::steady_timer pause(executor, kResourcePause);
        co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      }
      continue;
    }
    take_connection(run, connection, options.keep_alive, std::move(socket), strand, reported);
  }
}

}  // namespace vorlane::phone
