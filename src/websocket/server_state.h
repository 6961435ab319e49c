// The mobile link's run state, registered once at start-up behind an async mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace vorlane {

struct ServerState {
  std::shared_ptr<std::atomic<std::size_t>> client_count = std::make_shared<std::atomic<std::size_t>>(0);
  bool running = false;

  static ServerState make() { return ServerState{}; }
};

// The registered state with its lock; start and stop take it.
class ManagedServerState {
 public:
  ManagedServerState() : state_(ServerState::make()) {}
  ServerState& unsafe_state() { return state_; }

 private:
  ServerState state_;
};

}  // namespace vorlane
