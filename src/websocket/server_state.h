// The mobile link's run state, registered once at start-up behind an async mutex, and
// what a server run shares with its connection and link tasks.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "src/websocket/async_mutex.h"
#include "src/websocket/peer_policy.h"
#include "src/websocket/watch_channel.h"

namespace shell {
class Runtime;
}

namespace vorlane {

class AppHandle;

using ClientCount = std::shared_ptr<std::atomic<std::uint64_t>>;

struct ServerState {
  ClientCount client_count;
  websocket::WatchSender shutdown_tx;
  websocket::WatchReceiver shutdown_rx;
  bool running = false;

  static ServerState make();
};

// The links in progress of one server run.
struct InFlightUrls {
  websocket::AsyncMutex mutex;
  std::set<std::string, std::less<>> urls;
};
using InFlightHandle = std::shared_ptr<InFlightUrls>;

// One accepted link, handed to its task.
struct LinkJob {
  AppHandle* app = nullptr;
  shell::Runtime* runtime = nullptr;
  PeerPolicy peer_policy;
  std::string url;
  InFlightHandle in_flight;
};
using LinkProcessor = std::function<boost::asio::awaitable<void>(LinkJob)>;

// What the process sets once, before the first start: the listening port, the peers a
// link may reach and the link task. Tests replace them.
struct MobileLinkOptions {
  std::uint16_t port = 7878;
  PeerPolicy peer_policy;
  LinkProcessor link_processor;  // empty: process_mobile_url
};

// The registered state with its lock; start and stop take it.
class ManagedServerState {
 public:
  ManagedServerState() : state_(ServerState::make()) {}

  class Locked {
   public:
    Locked(websocket::AsyncMutex::Guard guard, ServerState& state) : guard_(std::move(guard)), state_(state) {}
    ServerState* operator->() { return &state_; }
    ServerState& operator*() { return state_; }

   private:
    websocket::AsyncMutex::Guard guard_;
    ServerState& state_;
  };

  boost::asio::awaitable<Locked> lock();

  MobileLinkOptions& options() { return options_; }

 private:
  websocket::AsyncMutex mutex_;
  ServerState state_;
  MobileLinkOptions options_;
};

}  // namespace vorlane
