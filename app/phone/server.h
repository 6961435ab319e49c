// One server run of the mobile link: bind the phone listener, announce it, accept
// connections until the run's shutdown signal turns true.
#pragma once

#include "app/phone/server_state.h"

namespace vorlane::phone {

struct ServerRun {
  AppHandle* app = nullptr;
  core::Runtime* runtime = nullptr;
  ManagedServerState* state = nullptr;  // for clearing `running` after a failed bind
  ClientCount client_count;
  core::WatchReceiver shutdown;
  std::shared_ptr<RunConnections> connections;
  std::shared_ptr<core::AsyncSemaphore> links_in_all;
  std::shared_ptr<MessageBudget> message_budget;
};

// How many connections a run keeps open at most: `configured`, or else a share of the
// descriptor limit that leaves most descriptors to the rest of the application.
std::size_t connection_cap(std::size_t configured);

// Spawns run_websocket_server as a detached task; it never runs inline in the caller, so
// a caller holding the state's lock cannot deadlock with a run whose bind fails at once.
void spawn_server_run(ServerRun run);

boost::asio::awaitable<void> run_websocket_server(ServerRun run);

}  // namespace vorlane::phone
