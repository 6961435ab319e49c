// Test support for the mobile link: the command calls, the log file, phones played by a
// Beast client and by raw TCP, all on 127.0.0.1.
#pragma once

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "core/call/call.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "tests/support/fake_app.h"
#include "tests/support/free_port.h"
#include "tests/support/read_file.h"

namespace mobile_test {

using namespace std::chrono_literals;
namespace asio = boost::asio;
using asio::ip::tcp;

using test_support::Event;
using test_support::FakeApp;

// Waits that end a stuck test instead of hanging it; no test measures time.
inline constexpr auto kPatience = test_support::FakeApp::kPatience;

inline vorlane::LinkText link_text(std::string text) { return std::make_shared<const std::string>(std::move(text)); }

inline std::vector<std::string> texts(const vorlane::InFlightUrls& in_flight) {
  std::vector<std::string> out;
  for (const auto& url : in_flight.urls) out.push_back(*url);
  return out;
}

class LogFile {
 public:
  LogFile() {
    static int n = 0;
    path_ = std::filesystem::temp_directory_path() /
            ("vorlane_mobile_test_" + std::to_string(::getpid()) + "_" + std::to_string(n++) + ".log");
    std::filesystem::remove(path_);
    core::log::init({path_, false});
  }
  ~LogFile() {
    core::log::init({});
    std::filesystem::remove(path_);
  }
  std::string text() const { return test_support::read_file(path_); }
  bool wait_for(std::string_view line, std::size_t count = 1) const {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (std::chrono::steady_clock::now() < until) {
      if (occurrences(line) >= count) return true;
      std::this_thread::sleep_for(5ms);
    }
    return false;
  }
  std::size_t occurrences(std::string_view line) const {
    const std::string all = text();
    std::size_t n = 0;
    for (auto at = all.find(line); at != std::string::npos; at = all.find(line, at + 1)) ++n;
    return n;
  }

 private:
  std::filesystem::path path_;
};

class FutureResponder final : public core::Responder {
 public:
  void resolve(std::string v) override { promise_.set_value({true, std::move(v)}); }
  void reject(std::string e) override { promise_.set_value({false, std::move(e)}); }
  std::future<core::CommandReply> future() { return promise_.get_future(); }

 private:
  std::promise<core::CommandReply> promise_;
};

// A phone played by Beast's client.
class Phone {
 public:
  explicit Phone(std::uint16_t port) : ws_(io_) {
    ws_.next_layer().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    ws_.handshake("127.0.0.1", "/");
  }
  int native_handle() { return ws_.next_layer().native_handle(); }
  void send(std::string_view text) { ws_.write(asio::buffer(text)); }
  void send_binary(std::string_view bytes) {
    ws_.binary(true);
    ws_.write(asio::buffer(bytes));
    ws_.binary(false);
  }
  void close() {
    ws_.close(boost::beast::websocket::close_code::normal);
    // The server answers the close; reading to the end lets both sides finish.
    boost::beast::flat_buffer b;
    boost::system::error_code ec;
    ws_.read(b, ec);
  }
  // Ends the TCP connection without a close message.
  void drop() {
    boost::system::error_code ec;
    ws_.next_layer().shutdown(tcp::socket::shutdown_both, ec);
    ws_.next_layer().close(ec);
  }
  // True once the server has closed the connection (within kPatience); bytes before the
  // end are skipped.
  bool closed_by_server() {
    const int fd = ws_.next_layer().native_handle();
    const timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    char skipped[512];
    for (;;) {
      const ssize_t n = ::recv(fd, skipped, sizeof skipped, 0);
      if (n > 0 || (n < 0 && errno == EINTR)) continue;
      return n == 0 || errno == ECONNRESET;
    }
  }
  boost::beast::websocket::stream<tcp::socket>& ws() { return ws_; }

 private:
  asio::io_context io_;
  boost::beast::websocket::stream<tcp::socket> ws_;
};

// A peer that speaks raw bytes. Its reads give up after kPatience, so a server that never
// closes fails a test instead of hanging it.
class RawPeer {
 public:
  explicit RawPeer(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
  }
  void write(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }
  // For a peer that the server may close meanwhile.
  void try_write(std::string_view bytes) {
    boost::system::error_code ignored;
    asio::write(socket_, asio::buffer(bytes), ignored);
  }
  // Everything the server sends until it closes the connection.
  std::string read_to_end() {
    // Plain recv: Asio's blocking read would wait on past the receive time-out.
    std::string all;
    char chunk[4096];
    for (;;) {
      const ssize_t n = ::recv(socket_.native_handle(), chunk, sizeof chunk, 0);
      if (n > 0) {
        all.append(chunk, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      closed_by_server_ = n == 0 || errno == ECONNRESET;
      return all;
    }
  }
  // The last read_to_end ended because the server closed the connection.
  bool closed_by_server() const { return closed_by_server_; }
  // The response header block of a successful upgrade.
  std::string read_response() {
    std::string all;
    boost::system::error_code ec;
    asio::read_until(socket_, asio::dynamic_buffer(all), "\r\n\r\n", ec);
    return all;
  }
  std::string read_some() {
    std::string got(64, '\0');
    boost::system::error_code ec;
    got.resize(socket_.read_some(asio::buffer(got), ec));
    return got;
  }
  void close() { socket_.close(); }
  tcp::endpoint local() const { return socket_.local_endpoint(); }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  bool closed_by_server_ = false;
};

inline std::string upgrade_request(std::string extra_headers = {}) {
  return "GET /ws HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: Upgrade\r\nUpgrade: websocket\r\n"
         "Sec-WebSocket-Version: 13\r\nSec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n" +
         extra_headers + "\r\n";
}

// The runtime, the state and the recorded events of one test; commands through the dispatcher.
class MobileFixture : public testing::Test {
 protected:
  MobileFixture() { state.options().port = test_support::free_port(); }
  ~MobileFixture() override { runtime.stop(); }

  core::CommandReply call(const char* name) {
    auto responder = std::make_shared<FutureResponder>();
    auto reply = responder->future();
    EXPECT_TRUE(vorlane::dispatch_command(core::Call{name, core::Payload(), "main", responder},
                                          vorlane::CommandContext{&app, &state, &runtime}));
    EXPECT_EQ(reply.wait_for(kPatience), std::future_status::ready) << name;
    return reply.get();
  }
  void start_and_wait() {
    const std::size_t started = app.named("mobile:server-started").size();
    EXPECT_EQ(call("start_mobile_server").json, "null");
    ASSERT_TRUE(app.wait_for("mobile:server-started", started + 1));
  }
  std::uint16_t port() { return state.options().port; }
  bool running() {
    auto locked = std::async([&] {
      std::promise<bool> p;
      auto f = p.get_future();
      runtime.spawn([](vorlane::ManagedServerState& s, std::promise<bool> p) -> asio::awaitable<void> {
        auto l = co_await s.lock();
        p.set_value(l->running);
      }(state, std::move(p)));
      return f.get();
    });
    return locked.get();
  }
  std::uint64_t count() { return state_count->load(); }

  LogFile log;
  core::Runtime runtime{3, 2};
  FakeApp app;
  vorlane::ManagedServerState state;
  // The counter object is created once and only ever stored to.
  std::shared_ptr<std::atomic<std::uint64_t>> state_count = [this] {
    std::promise<vorlane::ClientCount> p;
    auto f = p.get_future();
    runtime.spawn([](vorlane::ManagedServerState& s, std::promise<vorlane::ClientCount> p) -> asio::awaitable<void> {
      auto l = co_await s.lock();
      p.set_value(l->client_count);
    }(state, std::move(p)));
    return f.get();
  }();
};

}  // namespace mobile_test
