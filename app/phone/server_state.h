// The mobile link's run state, registered once at start-up behind an async mutex, and
// what a server run shares with its connection and link tasks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "app/phone/keep_alive.h"
#include "app/phone/message_budget.h"
#include "app/phone/peer_policy.h"
#include "app/phone/run_connections.h"
#include "app/phone/unfinished_links.h"
#include "core/runtime/async_mutex.h"
#include "core/runtime/async_semaphore.h"
#include "core/runtime/watch_channel.h"

namespace core {
class Runtime;
}

namespace vorlane {

class AppHandle;

using ClientCount = std::shared_ptr<std::atomic<std::uint64_t>>;

struct ServerState {
  ClientCount client_count;
  core::WatchSender shutdown_tx;
  core::WatchReceiver shutdown_rx;
  bool running = false;
  // The open connections of the current run, which a stop ends; none before the first start.
  std::shared_ptr<phone::RunConnections> connections;
  // What every run's phones share, made at the first start from the options.
  std::shared_ptr<core::AsyncSemaphore> links_in_all;
  std::shared_ptr<phone::MessageBudget> message_budget;

  static ServerState make();
};

// A phone's link text, shared by the in-flight set, the link job and whatever reads it, so
// that a long message is held once.
using LinkText = std::shared_ptr<const std::string>;

struct LinkTextLess {
  using is_transparent = void;
  static std::string_view view(const LinkText& t) { return *t; }
  static std::string_view view(std::string_view t) { return t; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    return view(a) < view(b);
  }
};

// The links in progress of one server run.
struct InFlightUrls {
  core::AsyncMutex mutex;
  std::set<LinkText, LinkTextLess> urls;

  // With the mutex held.
  void erase(std::string_view url) {
    if (auto it = urls.find(url); it != urls.end()) urls.erase(it);
  }
};
using InFlightHandle = std::shared_ptr<InFlightUrls>;

// The places a link in flight takes, one of its phone's and one of all phones'; given back
// when the link's task ends, and with them the mark that counts the link as unfinished.
struct LinkPlaces {
  std::shared_ptr<core::AsyncSemaphore> phone;  // before the permits: outlives them
  std::shared_ptr<core::AsyncSemaphore> all;
  core::AsyncSemaphore::Permit phone_place;
  core::AsyncSemaphore::Permit all_place;
  phone::UnfinishedLinks::Mark unfinished;
};

// How many links, and how many bytes of them, one connection's queue of links waiting for
// places holds before the connection's reading pauses.
struct LinkQueueBounds {
  std::size_t links = 1024;
  std::uint64_t bytes = 1ull << 20;
};

// One accepted link, handed to its task.
struct LinkJob {
  AppHandle* app = nullptr;
  core::Runtime* runtime = nullptr;
  PeerPolicy peer_policy;
  LinkText url;
  InFlightHandle in_flight;
  LinkPlaces places;
};
using LinkProcessor = std::function<boost::asio::awaitable<void>(LinkJob)>;

// What the process sets once, before the first start: the listening port, the peers a
// link may reach, the link task and the limits on connections. Tests replace them.
struct MobileLinkOptions {
  std::uint16_t port = 7878;
  PeerPolicy peer_policy;
  LinkProcessor link_processor;  // empty: process_mobile_url
  // A peer must finish its opening handshake within this; after it a connection may idle.
  std::chrono::milliseconds handshake_timeout{30'000};
  // Finds a connected phone that vanished without closing.
  phone::KeepAlive keep_alive;
  std::size_t max_connections = 0;  // 0: a share of the descriptor limit
  // Handshaking and connected together, from one address; at the cap the oldest of them
  // without unfinished links makes room for the new one.
  std::size_t connections_per_address = 64;
  // Links in flight: a phone's links wait in its queue while its own or all phones' places
  // are taken. Both stay far below the HTTP client's 256 connections, which the desktop's
  // own fetches share; a phone's own are half of all, so a lone phone is served in few
  // rounds and another phone always finds places left.
  std::size_t links_per_phone = 32;
  std::size_t links_in_all = 64;
  LinkQueueBounds link_queue;
  // Bytes that unfinished messages and waiting links of all phones may hold.
  std::uint64_t message_budget = 256ull << 20;
  // Inside an unfinished message a phone must send a byte this often.
  std::chrono::milliseconds message_stall_timeout{30'000};
};

// The registered state with its lock; start and stop take it.
class ManagedServerState {
 public:
  ManagedServerState() : state_(ServerState::make()) {}

  class Locked {
   public:
    Locked(core::AsyncMutex::Guard guard, ServerState& state) : guard_(std::move(guard)), state_(state) {}
    ServerState* operator->() { return &state_; }
    ServerState& operator*() { return state_; }

   private:
    core::AsyncMutex::Guard guard_;
    ServerState& state_;
  };

  boost::asio::awaitable<Locked> lock();

  MobileLinkOptions& options() { return options_; }

 private:
  core::AsyncMutex mutex_;
  ServerState state_;
  MobileLinkOptions options_;
};

}  // namespace vorlane
