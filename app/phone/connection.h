// The task that serves one phone connection: handshake, then one link per text message.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "app/phone/run_connections.h"
#include "app/phone/server_state.h"

namespace vorlane::phone {

// What a server run hands to each of its connections.
struct ConnectionContext {
  AppHandle* app = nullptr;
  core::Runtime* runtime = nullptr;
  ClientCount client_count;
  InFlightHandle in_flight;
  PeerPolicy peer_policy;
  LinkProcessor link_processor;
  std::chrono::milliseconds handshake_timeout{30'000};
  std::size_t links_per_phone = 32;
  LinkQueueBounds link_queue;
  std::shared_ptr<core::AsyncSemaphore> links_in_all;
  std::shared_ptr<MessageBudget> message_budget;  // may be null: no budget
  std::chrono::milliseconds message_stall_timeout{30'000};
};

// Lowers the count by one, never below zero; gives the value after the step.
std::uint64_t count_down(std::atomic<std::uint64_t>& count);

// Runs on the strand that `socket` and `ticket` belong to.
boost::asio::awaitable<void> handle_connection(boost::asio::ip::tcp::socket socket, boost::asio::ip::tcp::endpoint peer,
                                               ConnectionContext ctx, RunConnections::Ticket ticket);

}  // namespace vorlane::phone
