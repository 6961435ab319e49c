// libcurl's multi interface on an io_context: one hop (a single request, no redirect
// followed) per operation. Each connection pool is an engine of its own, with its own
// multi handle and strand, on which all its libcurl calls run; the pools are a service of
// the io_context, built on first use. Only platform/http/client.cpp uses them.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include "platform/http/client.h"

namespace platform::http::detail {

// The text of a transfer option libcurl refused, as failures of the set-up report it.
std::string setup_error(const char* option, CURLcode code);

struct Hop {
  std::string url;  // serialised by platform/url; handed back in HopResult::url
  std::shared_ptr<const Request> request;
  long connect_timeout_ms = 0;
  // When the whole request runs out of time, whether the hop is connected, queued for a
  // connection or reading; none: never.
  std::optional<std::chrono::steady_clock::time_point> deadline;
  bool page_allowed = true;  // false: a 2xx head ends the hop before its body
};

struct HopResult {
  std::string url;  // the hop's own URL, moved back out of the hop
  bool cancelled = false;
  CURLcode code = CURLE_OK;
  std::string error_detail;
  std::string effective_url;
  bool head_received = false;  // a final head; for a redirect, `redirect` is set instead
  bool redirect = false;
  std::string location;  // the redirect's Location value, surrounding blanks removed
  long status = 0;
  std::optional<std::uint64_t> content_length;
  bool connection_open = false;
  bool peer_refused = false;
  std::string refused_peer;     // "ADDRESS:PORT"
  std::string refused_address;  // the address alone
  bool page_refused = false;
  std::string framing_error;  // why the head's framing of the body is refused
  bool body_too_large = false;
  bool over_budget = false;  // body_too_large because of the request's budget
  std::string body;
  BodyBudget::Lease body_lease;
};

class Engine final {
 public:
  struct Op;     // one hop in flight
  struct Watch;  // one socket libcurl asked to watch

  // Transfers beyond `max_connections` wait inside libcurl for a connection.
  Engine(boost::asio::io_context& io, long max_connections);
  // NOLINTNEXTLINE(bugprone-exception-escape): a timer cancel throws only when the reactor is broken
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // The io_context is going away and runs no handler any more: unfinished hops end
  // without completing, and libcurl lets go of every socket.
  void shutdown();

  // What resumes the awaiting task, posted to its own executor.
  struct Completion {
    virtual ~Completion() = default;
    virtual void post(HopResult result) = 0;
  };

  template <class Token>
  auto async_perform(Hop hop, Token&& token) {
    return boost::asio::async_initiate<Token, void(HopResult)>(
        // NOLINTNEXTLINE(performance-unnecessary-value-param): hop is moved on; the check misses it here
        [this](auto handler, Hop hop) {
          auto slot = boost::asio::get_associated_cancellation_slot(handler);
          start(std::move(hop), std::make_unique<CompletionOf<decltype(handler)>>(std::move(handler), io_), slot);
        },
        token, std::move(hop));
  }

 private:
  template <class H>
  struct CompletionOf final : Completion {
    CompletionOf(H h, boost::asio::io_context& io) : handler(std::move(h)), io(io) {}
    void post(HopResult result) override {
      auto executor = boost::asio::get_associated_executor(handler, io.get_executor());
      boost::asio::post(executor,
                        [h = std::move(handler), r = std::move(result)]() mutable { std::move(h)(std::move(r)); });
    }
    H handler;
    boost::asio::io_context& io;
  };

  void start(Hop hop, std::unique_ptr<Completion> completion, boost::asio::cancellation_slot slot);
  void begin(std::unique_ptr<Op> op);
  void cancel(std::uint64_t id);
  void expire(std::uint64_t id);
  std::unique_ptr<Op> take(std::uint64_t id);
  void finish(std::unique_ptr<Op> op, CURLcode code);
  void complete(std::unique_ptr<Op> op);
  void on_ready(const std::shared_ptr<Watch>& watch, int flags);
  void on_timeout();
  void after_action(const std::shared_ptr<Watch>& acted);
  void collect_done();
  void arm(const std::shared_ptr<Watch>& watch);
  void watch_socket(curl_socket_t fd, int what);
  void forget_socket(curl_socket_t fd);

  static int on_socket(CURL* easy, curl_socket_t fd, int what, void* user, void* socket_user);
  static int on_timer(CURLM* multi, long timeout_ms, void* user);

  boost::asio::io_context& io_;
  boost::asio::strand<boost::asio::io_context::executor_type> strand_;
  boost::asio::steady_timer timer_;
  CURLM* multi_ = nullptr;
  CURLSH* share_ = nullptr;
  std::atomic<std::uint64_t> next_id_{1};
  std::map<std::uint64_t, std::unique_ptr<Op>> ops_;
  std::unordered_map<curl_socket_t, std::shared_ptr<Watch>> watches_;
  std::vector<std::shared_ptr<Watch>> touched_;  // watches whose interest changed since the last arm
  bool shut_down_ = false;
};

// The io_context's connection pools.
class Pools final : public boost::asio::execution_context::service {
 public:
  static boost::asio::execution_context::id id;

  explicit Pools(boost::asio::io_context& io);
  Engine& of(Pool pool) { return pool == Pool::user ? user_ : others_; }

 private:
  void shutdown() override;

  Engine others_;
  Engine user_;
};

}  // namespace platform::http::detail
