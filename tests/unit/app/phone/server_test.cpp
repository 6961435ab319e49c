// The phone server: start and stop, the handshake and its time-out, messages, duplicates,
// the phone count and the cap on connections, with a link task stand-in that the test
// releases.
#include "tests/support/mobile_support.h"

#include <algorithm>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>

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
    return
        [gate = core::WatchReceiver(pair_.receiver), copies = copies_](vorlane::LinkJob job) -> asio::awaitable<void> {
          {
            auto guard = co_await job.in_flight->mutex.lock();
            auto it = job.in_flight->urls.find(*job.url);
            if (it == job.in_flight->urls.end() || it->get() != job.url.get()) ++*copies;
          }
          core::WatchReceiver r(gate);
          while (!r.value()) {
            if (!(co_await r.changed())) break;
          }
          {
            auto guard = co_await job.in_flight->mutex.lock();
            job.in_flight->erase(*job.url);
          }
          job.app->emit("mobile:invoice-error", vorlane::phone::error_payload(*job.url, "released"));
        };
  }
  void open() { EXPECT_TRUE(pair_.sender.send(true).ok()); }
  // Links whose set entry was a second copy of the text.
  int copies() const { return *copies_; }

 private:
  core::WatchPair pair_;
  std::shared_ptr<std::atomic<int>> copies_ = std::make_shared<std::atomic<int>>(0);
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

std::size_t processing_from(FakeApp& app, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& e : app.named("mobile:invoice-processing")) n += e.payload.find(prefix) != std::string::npos;
  return n;
}

// A flooding phone waits for its own links, and all phones together for a bounded number;
// nothing is dropped: once the links end, every message is taken and ends with its event.
TEST_F(MobileServer, LinksInFlightAreBoundedPerPhoneAndInAll) {
  state.options().links_per_phone = 3;
  state.options().links_in_all = 4;
  start_and_wait();
  Phone a(port());
  Phone b(port());
  ASSERT_TRUE(app.wait_for("mobile:client-connected", 2));
  for (int i = 0; i < 6; ++i) a.send("https://zra.example/a" + std::to_string(i));
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing", 3));
  for (int i = 0; i < 6; ++i) b.send("https://zra.example/b" + std::to_string(i));
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing", 4));
  // Let a link beyond either bound show itself.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(processing_from(app, "/a"), 3u);
  EXPECT_EQ(processing_from(app, "/b"), 1u);
  // Each phone's next message waits unread: a for its own places, b for one of all.
  EXPECT_EQ(log.occurrences("Received URL from mobile: https://zra.example/a"), 3u);
  EXPECT_EQ(log.occurrences("Received URL from mobile: https://zra.example/b"), 2u);

  links.open();
  ASSERT_TRUE(app.wait_for("mobile:invoice-error", 12));
  EXPECT_EQ(processing_from(app, "/a"), 6u);
  EXPECT_EQ(processing_from(app, "/b"), 6u);
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(app.named("mobile:invoice-error").size(), 12u);
}

// A stop ends a phone whose next message waits for a place of all phones.
TEST_F(MobileServer, StopEndsAPhoneWaitingForAPlace) {
  state.options().links_in_all = 1;
  start_and_wait();
  Phone a(port());
  a.send("https://zra.example/first");
  ASSERT_TRUE(app.wait_for("mobile:invoice-processing"));
  a.send("https://zra.example/waits");
  ASSERT_TRUE(log.wait_for("Received URL from mobile: https://zra.example/waits"));
  EXPECT_EQ(call("stop_mobile_server").json, "null");
  EXPECT_EQ(payloads(app, "mobile:client-disconnected"), (std::vector<std::string>{"0"}));
  links.open();
  ASSERT_TRUE(app.wait_for("mobile:invoice-error"));
  EXPECT_EQ(app.named("mobile:invoice-processing").size(), 1u);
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
