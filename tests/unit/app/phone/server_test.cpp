// The phone server: start and stop, the handshake and its time-out, messages, duplicates,
// the phone count and the cap on connections, with a link task stand-in that the test
// releases.
#include "tests/support/mobile_support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <mutex>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/phone/link_queue.h"
#include "app/phone/mobile_events.h"
#include "core/runtime/watch_channel.h"
#include "shell/api/app_handle.h"

namespace {

using namespace mobile_test;
using core::WatchReceiver;
using core::WatchSender;

// Link tasks that wait until the test opens the gate, then end as the real task does.
// Each also notes whether the in-flight set holds its link as the very text it was given.
class GatedLinks {
 public:
  GatedLinks() : pair_(core::make_watch_channel(false)) {}
  vorlane::LinkProcessor processor() {
    // The task keeps its own copies: it may outlive the function object that started it.
    return [gate = core::WatchReceiver(pair_.receiver), copies = copies_, started = started_](vorlane::LinkJob job) {
      // Noted as the task is handed over, in the connection's order; the tasks run in parallel.
      started->add(*job.url);
      return run(std::move(job), gate, copies);
    };
  }
  void open() { EXPECT_TRUE(pair_.sender.send(true).ok()); }
  // Links whose set entry was a second copy of the text.
  int copies() const { return *copies_; }
  // The links whose task was started, in the order they were handed over.
  std::vector<std::string> started() const { return started_->all(); }
  std::size_t started_with(std::string_view prefix) const {
    const auto all = started();
    return static_cast<std::size_t>(
        std::count_if(all.begin(), all.end(), [&](const std::string& url) { return url.find(prefix) == 0; }));
  }

 private:
  struct Started {
    std::mutex mutex;
    std::vector<std::string> urls;
    void add(const std::string& url) {
      std::lock_guard lock(mutex);
      urls.push_back(url);
    }
    std::vector<std::string> all() {
      std::lock_guard lock(mutex);
      return urls;
    }
  };
  static asio::awaitable<void> run(vorlane::LinkJob job, core::WatchReceiver gate,
                                   std::shared_ptr<std::atomic<int>> copies) {
    {
      auto guard = co_await job.in_flight->mutex.lock();
      auto it = job.in_flight->urls.find(*job.url);
      if (it == job.in_flight->urls.end() || it->get() != job.url.get()) ++*copies;
    }
    while (!gate.value()) {
      if (!(co_await gate.changed())) break;
    }
    {
      auto guard = co_await job.in_flight->mutex.lock();
      job.in_flight->erase(*job.url);
    }
    job.app->emit("mobile:invoice-error", vorlane::phone::error_payload(*job.url, "released"));
  }

  core::WatchPair pair_;
  std::shared_ptr<std::atomic<int>> copies_ = std::make_shared<std::atomic<int>>(0);
  std::shared_ptr<Started> started_ = std::make_shared<Started>();
};

std::vector<std::string> payloads(FakeApp& app, std::string_view name) {
  std::vector<std::string> out;
  for (auto& e : app.named(name)) out.push_back(e.payload);
  return out;
}

class MobileServer : public MobileFixture {
 protected:
  MobileServer() { state.options().link_processor = links.processor(); }
  std::string peer_text(const RawPeer& p) { return "127.0.0.1:" + std::to_string(p.local().port()); }
  GatedLinks links;
};

TEST_F(MobileServer, StopBeforeStartAndDoubleStartDoNothing) {
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  EXPECT_FALSE(running());
  start_and_wait();
  EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][INFO] WebSocket server listening on 0.0.0.0:"));
  EXPECT_EQ(call("start_mobile_server").json, "null");
  EXPECT_TRUE(running());
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][INFO] WebSocket server shutting down"));
  EXPECT_FALSE(running());
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  // One run, one started event with null, and the port is closed again.
  EXPECT_EQ(app.events(), (std::vector<Event>{{"mobile:server-started", "null"}}));
  EXPECT_EQ(log.occurrences("WebSocket server listening"), 1u);
  asio::io_context io;
  tcp::socket s(io);
  boost::system::error_code ec;
  s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port()), ec);
  EXPECT_TRUE(ec);
}

TEST_F(MobileServer, StartStopStartBindsAgain) {
  start_and_wait();
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  ASSERT_TRUE(log.wait_for("WebSocket server shutting down"));
  start_and_wait();
  EXPECT_TRUE(running());
  Phone phone(port());
  EXPECT_TRUE(app.wait_for("mobile:client-connected"));
}

// A child started as a new web process is: it keeps every descriptor not closed on exec.
class SleepingChild {
 public:
  SleepingChild() {
    char sleep[] = "sleep";
    char seconds[] = "120";
    char* argv[] = {sleep, seconds, nullptr};
    EXPECT_EQ(::posix_spawn(&pid_, "/bin/sleep", nullptr, nullptr, argv, environ), 0);
  }
  ~SleepingChild() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  SleepingChild(const SleepingChild&) = delete;
  SleepingChild& operator=(const SleepingChild&) = delete;

  // The sockets among its descriptors; posix_spawn returns once it has exec'd, so those
  // closed on exec are gone by then.
  std::vector<std::string> sockets() const {
    std::vector<std::string> found;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid_) + "/fd")) {
      std::error_code ec;
      const std::string target = std::filesystem::read_symlink(fd.path(), ec).string();
      if (target.starts_with("socket:")) found.push_back(fd.path().filename().string() + " -> " + target);
    }
    return found;
  }

 private:
  pid_t pid_ = 0;
};

TEST_F(MobileServer, AProcessStartedWhileItRunsHoldsNoneOfItsSocketsSoAStopAndStartBindAgain) {
  start_and_wait();
  auto phone = std::make_unique<Phone>(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected"));
  // The phone stands for another device: its end of the connection stays out of the child.
  ASSERT_EQ(::fcntl(phone->native_handle(), F_SETFD, FD_CLOEXEC), 0);
  const SleepingChild child;
  EXPECT_EQ(child.sockets(), std::vector<std::string>{});
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  phone.reset();
  start_and_wait();
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_TRUE(app.named("mobile:server-error").empty());
  Phone again(port());
  EXPECT_TRUE(app.wait_for("mobile:client-connected", 2));
}

TEST_F(MobileServer, BusyPortReportsTheSystemTextAndALaterStartWorks) {
  asio::io_context io;
  auto holder = std::make_unique<tcp::acceptor>(io, tcp::endpoint(asio::ip::address_v4::any(), port()));
  EXPECT_EQ(call("start_mobile_server").json, "null");
  ASSERT_TRUE(app.wait_for("mobile:server-error"));
  const std::string text = "Address already in use (os error 98)";
  EXPECT_EQ(app.events(), (std::vector<Event>{{"mobile:server-error", "\"" + text + "\""}}));
  EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][ERROR] WebSocket server failed to bind: " + text));
  // The failed run cleared `running` before it reported.
  EXPECT_FALSE(running());
  holder.reset();
  start_and_wait();
  EXPECT_TRUE(running());
}

TEST_F(MobileServer, ValidRequestIsAnsweredWithTheAcceptKey) {
  start_and_wait();
  RawPeer peer(port());
  // A request of several KiB, in several pieces, passes the limits.
  peer.write(upgrade_request("X-Padding: " + std::string(6000, 'p') + "\r\n").substr(0, 100));
  peer.write(upgrade_request("X-Padding: " + std::string(6000, 'p') + "\r\n").substr(100));
  const std::string response = peer.read_response();
  EXPECT_TRUE(response.starts_with("HTTP/1.1 101 Switching Protocols\r\n")) << response;
  EXPECT_NE(response.find("Sec-WebSocket-Accept: s3pPLMBiTxaQ9kYGzzhZRbK+xOo=\r\n"), std::string::npos);
  EXPECT_NE(response.find("Upgrade: websocket\r\n"), std::string::npos);
  EXPECT_EQ(response.find("Sec-WebSocket-Protocol"), std::string::npos);
  EXPECT_EQ(response.find("Sec-WebSocket-Extensions"), std::string::npos);
  ASSERT_TRUE(app.wait_for("mobile:client-connected"));
  EXPECT_EQ(app.named("mobile:client-connected"), (std::vector<Event>{{"mobile:client-connected", "1"}}));
  EXPECT_TRUE(log.wait_for("Client connected: " + peer_text(peer) + " (total: 1)"));
}

TEST_F(MobileServer, FailedHandshakesGetNoResponseAndNoEvent) {
  start_and_wait();
  struct Case {
    const char* name;
    std::string bytes;
    bool then_close;  // the peer gives up instead of waiting for an answer
    std::string error;
  };
  const std::vector<Case> cases = {
      {"closed at once", "", true, "WebSocket protocol error: Handshake not finished"},
      {"cut off", "GET / HTTP/1.1\r\nHost: x\r\n", true, "WebSocket protocol error: Handshake not finished"},
      {"plain GET", "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", false,
       "WebSocket protocol error: No \"Connection: upgrade\" header"},
      {"junk after the request", upgrade_request() + "early", false,
       "WebSocket protocol error: Junk after client request"},
      {"oversized header block", upgrade_request("X-Big: " + std::string(70000, 'b') + "\r\n"), false,
       "Attack attempt detected"},
      {"not HTTP", "\x16\x03\x01\x02\x00\r\n\r\n", false, "HTTP error: "},
  };
  for (const auto& c : cases) {
    RawPeer peer(port());
    const std::string who = peer_text(peer);
    boost::system::error_code ec;
    if (!c.bytes.empty()) peer.write(c.bytes);
    if (c.then_close) {
      peer.close();
    } else {
      EXPECT_EQ(peer.read_to_end(), "") << c.name;
    }
    EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][ERROR] WebSocket handshake failed for " + who + ": " + c.error))
        << c.name << "\n"
        << log.text();
  }
  EXPECT_TRUE(app.named("mobile:client-connected").empty());
  EXPECT_EQ(count(), 0u);
}

TEST_F(MobileServer, TrimmedLinksBlanksBinariesAndDuplicatesInFlight) {
  start_and_wait();
  Phone phone(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected"));
  phone.send(" \t\u00A0https://zra.example/inv?a=1\r\n\u3000");
  phone.send("   \u2029 ");
  phone.send("");
  phone.send_binary("https://zra.example/binary");
  phone.send("https://zra.example/inv?a=1");  // the bare link is a duplicate while in flight
  phone.send("https://zra.example/INV?a=1");  // letter case makes another link
  phone.send("a\nb");
  ASSERT_TRUE(log.wait_for("Received URL from mobile: a\\nb"));
  EXPECT_EQ(links.copies(), 0);
  EXPECT_EQ(app.named("mobile:invoice-processing"),
            (std::vector<Event>{{"mobile:invoice-processing", R"({"url":"https://zra.example/inv?a=1"})"},
                                {"mobile:invoice-processing", R"({"url":"https://zra.example/INV?a=1"})"},
                                {"mobile:invoice-processing", R"({"url":"a\nb"})"}}));
  EXPECT_EQ(log.occurrences("[INFO] Received URL from mobile: https://zra.example/inv?a=1\n"), 2u);
  EXPECT_EQ(log.occurrences("[INFO] Duplicate URL skipped: https://zra.example/inv?a=1\n"), 1u);
  EXPECT_EQ(log.occurrences("binary"), 0u);
  EXPECT_EQ(log.occurrences("Received URL from mobile: \n"), 0u);

  // Once its result is out, the same link is processed anew.
  links.open();
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", 3));
  phone.send("https://zra.example/inv?a=1");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing", 4));
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", 4));
  // Each link's result follows its processing event.
  const auto all = app.events();
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (all[i].name != "mobile:invoice-error") continue;
    const std::string url = all[i].payload.substr(0, all[i].payload.find(",\"error\"")) + "}";
    bool announced = false;
    for (std::size_t j = 0; j < i; ++j) announced = announced || all[j].payload == url;
    EXPECT_TRUE(announced) << all[i];
  }
}

TEST_F(MobileServer, TwoPhonesSendingOneLinkStartOneTask) {
  start_and_wait();
  std::vector<std::unique_ptr<Phone>> phones;
  for (int i = 0; i < 6; ++i) phones.push_back(std::make_unique<Phone>(port()));
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 6));
  std::vector<std::thread> senders;
  for (auto& p : phones) senders.emplace_back([&p] { p->send("https://zra.example/same"); });
  for (auto& t : senders) t.join();
  ASSERT_TRUE(log.wait_for("Received URL from mobile: https://zra.example/same", 6));
  ASSERT_TRUE(log.wait_for("Duplicate URL skipped: https://zra.example/same", 5));
  EXPECT_EQ(app.named("mobile:invoice-processing").size(), 1u);
}

// A masked client frame.
std::string frame(std::uint8_t first, std::string_view payload) {
  std::string out;
  out += char(first);
  out += char(0x80 | payload.size());  // short payloads only
  const char mask[4] = {0x11, 0x22, 0x33, 0x44};
  out.append(mask, 4);
  for (std::size_t i = 0; i < payload.size(); ++i) out += char(payload[i] ^ mask[i % 4]);
  return out;
}

TEST_F(MobileServer, PingInsideAFragmentedMessageIsAnsweredAndTheMessageIsOneLink) {
  start_and_wait();
  RawPeer peer(port());
  peer.write(upgrade_request());
  ASSERT_NE(peer.read_response().find(" 101 "), std::string::npos);
  peer.write(frame(0x01, "https://zra.example/") + frame(0x89, "p") + frame(0x80, "frag"));
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing"));
  EXPECT_EQ(app.named("mobile:invoice-processing").back().payload, R"({"url":"https://zra.example/frag"})");
  // The only bytes sent back are the pong, unmasked, with the ping's payload.
  peer.write(frame(0x88, ""));
  const std::string answer = peer.read_to_end();
  EXPECT_TRUE(answer.starts_with(std::string("\x8A\x01p", 3))) << answer.size();
}

TEST_F(MobileServer, CloseAndDropCountPhonesOutDownToZero) {
  start_and_wait();
  auto a = std::make_unique<Phone>(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 1));
  auto b = std::make_unique<Phone>(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 2));
  a->close();
  ASSERT_TRUE(app.wait_for("mobile:client-disconnected", 1));
  b->drop();
  ASSERT_TRUE(app.wait_for("mobile:client-disconnected", 2));
  EXPECT_EQ(payloads(app, "mobile:client-connected"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(payloads(app, "mobile:client-disconnected"), (std::vector<std::string>{"1", "0"}));
  EXPECT_TRUE(log.wait_for("[INFO] Client 127.0.0.1:"));
  EXPECT_TRUE(log.wait_for(" sent close\n"));
  EXPECT_TRUE(log.wait_for("[ERROR] WebSocket read error from 127.0.0.1:"));
  EXPECT_TRUE(log.wait_for(": WebSocket protocol error: Connection reset without closing handshake\n"));
  EXPECT_TRUE(log.wait_for(" (total: 0)\n"));
  EXPECT_EQ(count(), 0u);
}

TEST_F(MobileServer, StopEndsTheRunsConnectionsAndTheirLinksStillReport) {
  start_and_wait();
  Phone a(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 1));
  Phone b(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 2));
  RawPeer half(port());
  half.write(upgrade_request().substr(0, 40));
  ASSERT_TRUE(log.wait_for("New WebSocket connection from: " + peer_text(half)));
  a.send("https://zra.example/in-flight");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing"));

  EXPECT_EQ(call("stop_mobile_server").json, "null");
  // Both phones were closed and counted out before the reply; the peer still in its
  // handshake was closed without an event.
  auto left = payloads(app, "mobile:client-disconnected");
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(count(), 0u);
  EXPECT_EQ(half.read_to_end(), "");
  EXPECT_TRUE(half.closed_by_server());
  EXPECT_TRUE(b.closed_by_server());
  boost::system::error_code ec;
  b.ws().write(asio::buffer(std::string_view("https://zra.example/after-stop")), ec);

  // The link in flight still ends with its one result.
  links.open();
  ASSERT_TRUE(app.wait_for("mobile:invoice-error"));
  // A phone of the next run is served; the link sent after the stop never was.
  start_and_wait();
  Phone c(port());
  c.send("https://zra.example/next-run");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing", 2));
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", 2));
  EXPECT_EQ(app.named("mobile:invoice-processing").back().payload, R"({"url":"https://zra.example/next-run"})");
  EXPECT_EQ(log.occurrences("after-stop"), 0u);
  // Ended by the stop: neither a read error nor a failed handshake.
  EXPECT_EQ(log.occurrences("WebSocket read error"), 0u);
  EXPECT_EQ(log.occurrences("WebSocket handshake failed"), 0u);
}

TEST_F(MobileServer, AStartCountsOnlyTheNewRunsPhones) {
  start_and_wait();
  Phone a(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 1));
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  // The stop replied once its listener was closed: a start right after it binds again.
  start_and_wait();
  Phone b(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 2));
  Phone c(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 3));
  c.close();
  ASSERT_TRUE(app.wait_for("mobile:client-disconnected", 2));
  EXPECT_EQ(payloads(app, "mobile:client-connected"), (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(payloads(app, "mobile:client-disconnected"), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(count(), 1u);
}

// A masked frame header announcing `length` payload bytes, in the 64-bit length form.
std::string frame_header(std::uint8_t first, std::uint64_t length) {
  std::string out{char(first), char(0xFF)};
  for (int shift = 56; shift >= 0; shift -= 8) out += char((length >> shift) & 0xFF);
  out.append("\x11\x22\x33\x44", 4);
  return out;
}

TEST_F(MobileServer, CloseMessagesAndProtocolBreachesEndTheConnectionAtOnce) {
  start_and_wait();
  struct Case {
    const char* name;
    std::string bytes;        // sent after the handshake; the peer then lingers, reading nothing
    std::string close_frame;  // all the server sends before it closes the connection
    std::string line;         // the log line's end after the peer's address
  };
  const std::vector<Case> cases = {
      {"close message", frame(0x88, "\x03\xE8"), std::string("\x88\x02\x03\xE8", 4), " sent close\n"},
      {"unmasked frame", std::string("\x81\x05hello", 7), std::string("\x88\x02\x03\xEA", 4),
       ": WebSocket protocol error: Received an unmasked frame from client\n"},
      {"invalid UTF-8", frame(0x81, "ok\xFF\xFE"), std::string("\x88\x02\x03\xEF", 4),
       ": UTF-8 encoding error: invalid UTF-8 in a text message\n"},
      // Found at the header, before any payload: a read error, without a close frame.
      {"frame too long", frame_header(0x81, (16ull << 20) + 1), "",
       ": Space limit exceeded: Message too long: 16777217 > 16777216\n"},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    RawPeer peer(port());
    const std::string who = peer_text(peer);
    peer.write(upgrade_request());
    ASSERT_NE(peer.read_response().find(" 101 "), std::string::npos) << c.name;
    peer.write(c.bytes);
    // Counted out while the peer still holds its end open.
    ASSERT_TRUE(app.wait_for("mobile:client-disconnected", i + 1)) << c.name;
    EXPECT_TRUE(log.wait_for(who + c.line)) << c.name << "\n" << log.text();
    EXPECT_TRUE(log.wait_for("Client disconnected: " + who + " (total: 0)")) << c.name;
    EXPECT_EQ(peer.read_to_end(), c.close_frame) << c.name;
    EXPECT_TRUE(peer.closed_by_server()) << c.name;
  }
  EXPECT_TRUE(app.named("mobile:invoice-processing").empty());
  EXPECT_EQ(count(), 0u);
}

TEST_F(MobileServer, OpeningHandshakeHasATimeOutButAConnectedPhoneMayIdle) {
  state.options().handshake_timeout = 300ms;
  start_and_wait();
  Phone idle(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected"));
  RawPeer half(port());
  half.write(upgrade_request().substr(0, 30));
  RawPeer silent(port());
  // Both are dropped without a response; the phone, connected before them, idled longer.
  for (RawPeer* peer : {&half, &silent}) {
    const std::string who = peer_text(*peer);
    EXPECT_EQ(peer->read_to_end(), "");
    EXPECT_TRUE(peer->closed_by_server());
    EXPECT_TRUE(log.wait_for("[ERROR] WebSocket handshake failed for " + who +
                             ": IO error: Connection timed out (os error 110)\n"));
  }
  idle.send("https://zra.example/after-idling");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing"));
  EXPECT_EQ(app.named("mobile:client-connected").size(), 1u);
  EXPECT_TRUE(app.named("mobile:client-disconnected").empty());
  EXPECT_EQ(count(), 1u);
}

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (!done() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  return done();
}

// A phone that comes back is not locked out by the connections it left behind: at its
// address's cap the oldest connection without unfinished links is closed for the new one.
// Only when every one has links in flight is the new one refused.
TEST_F(MobileServer, AFullAddressMakesRoomByClosingItsOldestIdleConnection) {
  state.options().connections_per_address = 2;
  start_and_wait();
  const auto who = [](Phone& p) { return "127.0.0.1:" + std::to_string(p.ws().next_layer().local_endpoint().port()); };
  const auto closed_for_room = [this](const std::string& addr) {
    return log.wait_for(
        "[WARN] WebSocket connection limit of 2 per address reached for 127.0.0.1: closing its "
        "oldest idle connection " +
        addr + "\n");
  };
  Phone a(port());
  Phone b(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 2));
  b.send("https://zra.example/b");
  ASSERT_TRUE(wait_until([&] { return links.started().size() == 1; }));

  Phone c(port());  // a is the oldest without links
  EXPECT_TRUE(a.closed_by_server());
  EXPECT_TRUE(closed_for_room(who(a)));
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 3));  // c is counted before it goes in turn
  Phone d(port());  // b has a link in flight: c goes
  EXPECT_TRUE(c.closed_by_server());
  EXPECT_TRUE(closed_for_room(who(c)));
  ASSERT_TRUE(app.wait_for("mobile:client-disconnected", 2));
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 4));

  d.send("https://zra.example/d");
  ASSERT_TRUE(wait_until([&] { return links.started().size() == 2; }));
  RawPeer refused(port());
  EXPECT_EQ(refused.read_to_end(), "");
  EXPECT_TRUE(refused.closed_by_server());
  EXPECT_TRUE(
      log.wait_for("[WARN] WebSocket connection limit of 2 per address reached for 127.0.0.1: its new "
                   "connections are closed\n"));
  EXPECT_EQ(log.occurrences("closing its oldest idle connection"), 2u);
  // The ones that stayed are served as before.
  links.open();
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", 2));
  b.send("https://zra.example/b-again");
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", 3));
  EXPECT_EQ(count(), 2u);
}

TEST_F(MobileServer, ConnectionsBeyondTheCapAreClosedAtOnce) {
  state.options().max_connections = 2;
  start_and_wait();
  Phone phone(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected"));
  RawPeer waiting(port());
  ASSERT_TRUE(log.wait_for("New WebSocket connection from: " + peer_text(waiting)));
  for (int i = 0; i < 2; ++i) {
    RawPeer refused(port());
    const std::string who = peer_text(refused);
    EXPECT_EQ(refused.read_to_end(), "");
    EXPECT_TRUE(refused.closed_by_server());
    EXPECT_EQ(log.occurrences("New WebSocket connection from: " + who + "\n"), 0u);
  }
  EXPECT_EQ(log.occurrences("[WARN] WebSocket connection limit of 2 reached: new connections are closed\n"), 1u);
  // The two within the cap are served as before.
  phone.send("https://zra.example/within-the-cap");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing"));
  waiting.write(upgrade_request());
  ASSERT_NE(waiting.read_response().find(" 101 "), std::string::npos);
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 2));
}

// Links in flight are bounded per phone and in all; a lone phone may take up to its own
// bound, and another phone then still finds places. Links beyond the bounds are read and
// announced at once and wait in their phone's queue: nothing is dropped, and once the first
// ones end each phone's links start in the order sent.
TEST_F(MobileServer, LinksInFlightAreBoundedPerPhoneAndInAll) {
  struct Case {
    const char* name;
    std::size_t per_phone, in_all;  // 0: the product's bounds
  };
  for (const Case& c : {Case{"small bounds", 3, 4}, Case{"the product's bounds", 0, 0}}) {
    LogFile case_log;
    GatedLinks gated;
    FakeApp case_app;
    vorlane::ManagedServerState case_state;
    auto& options = case_state.options();
    options.port = test_support::free_port();
    options.link_processor = gated.processor();
    if (c.per_phone != 0) options.links_per_phone = c.per_phone;
    if (c.in_all != 0) options.links_in_all = c.in_all;
    const std::size_t per_phone = options.links_per_phone, in_all = options.links_in_all;
    const auto case_call = [&](const char* name) {
      auto responder = std::make_shared<FutureResponder>();
      auto reply = responder->future();
      EXPECT_TRUE(vorlane::dispatch_command(core::Call{name, core::Payload(), "main", responder},
                                            vorlane::CommandContext{&case_app, &case_state, &runtime}));
      EXPECT_EQ(reply.wait_for(kPatience), std::future_status::ready) << name;
    };
    case_call("start_mobile_server");
    ASSERT_TRUE(case_app.wait_for("mobile:server-started"));
    Phone a(options.port);
    Phone b(options.port);
    ASSERT_TRUE(case_app.wait_for("mobile:client-connected", 2));
    const std::size_t a_sent = per_phone + 3, b_sent = 6;
    for (std::size_t i = 0; i < a_sent; ++i) a.send("https://zra.example/a" + std::to_string(i));
    ASSERT_TRUE(wait_until([&] { return gated.started_with("https://zra.example/a") == per_phone; })) << c.name;
    for (std::size_t i = 0; i < b_sent; ++i) b.send("https://zra.example/b" + std::to_string(i));
    const std::size_t b_first = std::min({per_phone, in_all - per_phone, b_sent});
    ASSERT_TRUE(wait_until([&] { return gated.started_with("https://zra.example/b") == b_first; })) << c.name;
    // Every link was read and announced at once, in the order sent.
    ASSERT_TRUE(case_app.wait_for("mobile:invoice-processing", a_sent + b_sent)) << c.name;
    // Let a link beyond either bound show itself.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(gated.started_with("https://zra.example/a"), per_phone) << c.name;
    EXPECT_EQ(gated.started_with("https://zra.example/b"), b_first) << c.name;

    gated.open();
    ASSERT_TRUE(case_app.wait_for("mobile:invoice-error", a_sent + b_sent)) << c.name;
    std::vector<std::string> a_order, b_order;
    for (const auto& url : gated.started()) (url.find("/a") != std::string::npos ? a_order : b_order).push_back(url);
    for (std::size_t i = 0; i < a_sent; ++i) EXPECT_EQ(a_order.at(i), "https://zra.example/a" + std::to_string(i));
    for (std::size_t i = 0; i < b_sent; ++i) EXPECT_EQ(b_order.at(i), "https://zra.example/b" + std::to_string(i));
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(case_app.named("mobile:invoice-error").size(), a_sent + b_sent) << c.name;
    EXPECT_EQ(case_app.named("mobile:invoice-processing").size(), a_sent + b_sent) << c.name;
    case_call("stop_mobile_server");
  }
}

// A phone whose links wait for places is still heard: its pings are answered and its close
// ends the connection at once. Only past its queue's bounds, in links or in bytes, does its
// reading pause. Every link it announced is still started, in the order sent, and reported
// once, also after the phone has gone or the run was stopped.
TEST_F(MobileServer, ABusyPhoneIsStillHeard) {
  struct Case {
    const char* name;
    vorlane::LinkQueueBounds bounds;
    std::size_t queued;  // links the queue takes before the reading pauses
  };
  const auto link = [](std::size_t phone, const std::string& n) {
    return "https://zra.example/busy" + std::to_string(phone) + "/" + n;
  };
  const std::uint64_t cost = link(0, "0").size() + vorlane::phone::LinkQueue::kEntryBytes;
  const std::vector<Case> cases = {
      {"bounded by count", {3, 1 << 20}, 3},
      {"bounded by bytes", {1000, 2 * cost + cost / 2}, 2},
  };
  state.options().links_per_phone = 1;
  std::vector<std::vector<std::string>> announced;
  for (std::size_t p = 0; p < cases.size(); ++p) {
    const Case& c = cases[p];
    state.options().link_queue = c.bounds;
    start_and_wait();
    RawPeer peer(port());
    peer.write(upgrade_request());
    ASSERT_NE(peer.read_response().find(" 101 "), std::string::npos);
    // One link in flight and the queue's worth waiting: the ping behind them is answered.
    announced.emplace_back();
    std::string bytes;
    for (std::size_t i = 0; i < 1 + c.queued; ++i) {
      announced.back().push_back(link(p, std::to_string(i)));
      bytes += frame(0x81, announced.back().back());
    }
    peer.write(bytes + frame(0x89, "p1"));
    EXPECT_EQ(peer.read_some(), std::string("\x8A\x02p1", 4)) << c.name;
    // One more is read and waits for room; the message behind it is not read.
    peer.write(frame(0x81, link(p, "waits")) + frame(0x81, link(p, "unread")));
    ASSERT_TRUE(log.wait_for("Received URL from mobile: " + link(p, "waits") + "\n")) << c.name;
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(log.occurrences(link(p, "unread")), 0u) << c.name;
    EXPECT_EQ(links.started_with(link(p, "")), 1u) << c.name;
    // The stop ends the paused phone; the link waiting for room was never announced.
    EXPECT_EQ(call("stop_mobile_server").json, "null");
  }
  // A phone with links waiting sends close: it is ended at once, its links wait on.
  start_and_wait();
  RawPeer last(port());
  last.write(upgrade_request());
  ASSERT_NE(last.read_response().find(" 101 "), std::string::npos);
  announced.emplace_back();
  std::string bytes;
  for (std::size_t i = 0; i < 3; ++i) {
    announced.back().push_back(link(cases.size(), std::to_string(i)));
    bytes += frame(0x81, announced.back().back());
  }
  last.write(bytes + frame(0x89, "p2"));
  EXPECT_EQ(last.read_some(), std::string("\x8A\x02p2", 4));
  last.write(frame(0x88, ""));
  EXPECT_TRUE(last.read_to_end().starts_with("\x88"));
  EXPECT_TRUE(last.closed_by_server());
  ASSERT_TRUE(app.wait_for("mobile:client-disconnected", cases.size() + 1));
  EXPECT_TRUE(app.named("mobile:invoice-error").empty());

  links.open();
  std::size_t total = 0;
  for (const auto& urls : announced) total += urls.size();
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", total));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.named("mobile:invoice-error").size(), total);
  EXPECT_EQ(app.named("mobile:invoice-processing").size(), total);
  const auto started = links.started();
  for (std::size_t p = 0; p < announced.size(); ++p) {
    std::vector<std::string> order;
    for (const auto& url : started) {
      if (url.starts_with(link(p, ""))) order.push_back(url);
    }
    EXPECT_EQ(order, announced[p]) << "phone " << p;
  }
}

// A stop ends a phone whose next link waits for a place of all phones; that link, already
// announced, still starts once a place is free and is reported.
TEST_F(MobileServer, StopEndsAPhoneWaitingForAPlaceAndItsLinkStillReports) {
  state.options().links_in_all = 1;
  start_and_wait();
  Phone a(port());
  a.send("https://zra.example/first");
  a.send("https://zra.example/waits");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing", 2));
  EXPECT_EQ(links.started(), (std::vector<std::string>{"https://zra.example/first"}));
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  EXPECT_EQ(payloads(app, "mobile:client-disconnected"), (std::vector<std::string>{"0"}));
  links.open();
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", 2));
  EXPECT_EQ(links.started(), (std::vector<std::string>{"https://zra.example/first", "https://zra.example/waits"}));
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.named("mobile:invoice-processing").size(), 2u);
  EXPECT_EQ(app.named("mobile:invoice-error").size(), 2u);
}

TEST_F(MobileServer, APhoneThatStopsInsideAMessageIsTimedOutButAnIdleOneStays) {
  state.options().message_stall_timeout = 300ms;
  start_and_wait();
  Phone idle(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected"));
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"inside a payload", std::string{char(0x81), char(0x80 | 100)} + "\x11\x22\x33\x44" + "https://zra"},
      {"between fragments", frame(0x01, "https://zra")},
      {"inside a header", frame_header(0x81, 100).substr(0, 5)},
  };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    RawPeer peer(port());
    const std::string who = peer_text(peer);
    peer.write(upgrade_request());
    ASSERT_NE(peer.read_response().find(" 101 "), std::string::npos);
    peer.write(cases[i].second);
    EXPECT_EQ(peer.read_to_end(), "") << cases[i].first;
    EXPECT_TRUE(peer.closed_by_server()) << cases[i].first;
    EXPECT_TRUE(
        log.wait_for("[ERROR] WebSocket read error from " + who + ": IO error: Connection timed out (os error 110)\n"))
        << cases[i].first;
    ASSERT_TRUE(app.wait_for("mobile:client-disconnected", i + 1));
  }
  idle.send("https://zra.example/after-idling");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing"));
  EXPECT_EQ(count(), 1u);
}

// Phones stalled inside large messages hold no more than the budget; beyond it they are
// ended as after a message too long, a phone with a link is still served, and the budget
// comes back as the stalled phones go.
TEST_F(MobileServer, UnfinishedMessagesStayWithinTheBudget) {
  constexpr std::uint64_t kBudget = 1 << 20, kFrame = 200 * 1024;
  state.options().message_budget = kBudget;
  start_and_wait();
  const auto budget = [this] {
    std::promise<std::shared_ptr<vorlane::phone::MessageBudget>> p;
    auto f = p.get_future();
    runtime.spawn([](vorlane::ManagedServerState& s, auto& p) -> asio::awaitable<void> {
      auto l = co_await s.lock();
      p.set_value(l->message_budget);
    }(state, p));
    return f.get();
  }();
  std::vector<std::unique_ptr<RawPeer>> stalled;
  for (int i = 0; i < 20; ++i) {
    auto peer = std::make_unique<RawPeer>(port());
    peer->write(upgrade_request());
    ASSERT_NE(peer->read_response().find(" 101 "), std::string::npos);
    // The refused ones are closed while they write.
    peer->try_write(frame_header(0x01, kFrame) + std::string(kFrame * 3 / 4, 'a'));
    stalled.push_back(std::move(peer));
  }
  // Five fit into the budget; the other fifteen are ended at their frame's header.
  ASSERT_TRUE(app.wait_for("mobile:client-disconnected", 15));
  EXPECT_EQ(log.occurrences(": Space limit exceeded: Message too long: 204800 > 24576\n"), 15u);
  EXPECT_EQ(budget->held(), 5 * kFrame);
  Phone phone(port());
  phone.send("https://zra.example/while-stalled");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing"));
  stalled.clear();
  ASSERT_TRUE(app.wait_for("mobile:client-disconnected", 20));
  // Given back when each connection's stream goes, just after its disconnection event.
  const auto until = std::chrono::steady_clock::now() + kPatience;
  while (budget->held() != 0 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(5ms);
  EXPECT_EQ(budget->held(), 0u);
}

}  // namespace
