// The phone server's building blocks: the request checks, payloads, the address policy,
// the saturating count, a run's set of open connections, the frame watch with the message
// budget, and the queue of links waiting for places.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>

#include <algorithm>
#include <deque>
#include <future>
#include <vector>

#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/phone/connection.h"
#include "app/phone/frame_watch.h"
#include "app/phone/handshake.h"
#include "app/phone/link_queue.h"
#include "app/phone/mobile_events.h"
#include "app/phone/peer_policy.h"
#include "app/phone/run_connections.h"
#include "app/phone/unfinished_links.h"

namespace {

using namespace vorlane;
using namespace vorlane::phone;
namespace asio = boost::asio;
namespace http = boost::beast::http;

// Builds an upgrade request that passes every check. Each case below spoils one part, so the
// expected error names that check alone.
UpgradeRequest valid_request() {
  UpgradeRequest r{http::verb::get, "/any/path", 11};
  r.set(http::field::host, "127.0.0.1:7878");
  r.set(http::field::connection, "keep-alive, Upgrade");
  r.set(http::field::upgrade, "websocket");
  r.set(http::field::sec_websocket_version, "13");
  r.set(http::field::sec_websocket_key, "dGhlIHNhbXBsZSBub25jZQ==");
  return r;
}

// Each expected text is prefixed with "WebSocket protocol error: ". Connection must list an
// upgrade token among its comma-separated values, so "keep-alive" alone fails. A key of 25
// characters is refused. The token and the Upgrade value compare without regard to case, as the
// mixed_case request shows.
TEST(UpgradeRequestCheck, NamesTheFirstFailedCheck) {
  EXPECT_TRUE(check_upgrade_request(valid_request()).ok());
  struct Case {
    const char* name;
    std::function<void(UpgradeRequest&)> spoil;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"post", [](auto& r) { r.method(http::verb::post); }, "Unsupported HTTP method used - only GET is allowed"},
      {"http/1.0", [](auto& r) { r.version(10); }, "HTTP version must be 1.1 or higher"},
      {"no host", [](auto& r) { r.erase(http::field::host); }, "Missing \"Host\" header"},
      {"no connection", [](auto& r) { r.erase(http::field::connection); }, "No \"Connection: upgrade\" header"},
      {"connection without token", [](auto& r) { r.set(http::field::connection, "keep-alive"); },
       "No \"Connection: upgrade\" header"},
      {"upgrade h2c", [](auto& r) { r.set(http::field::upgrade, "h2c"); }, "No \"Upgrade: websocket\" header"},
      {"version 8", [](auto& r) { r.set(http::field::sec_websocket_version, "8"); },
       "No \"Sec-WebSocket-Version: 13\" header"},
      {"no key", [](auto& r) { r.erase(http::field::sec_websocket_key); }, "Missing \"Sec-WebSocket-Key\" header"},
      {"long key", [](auto& r) { r.set(http::field::sec_websocket_key, std::string(25, 'A')); },
       "Invalid \"Sec-WebSocket-Key\" header"},
  };
  for (const auto& c : cases) {
    UpgradeRequest r = valid_request();
    c.spoil(r);
    auto checked = check_upgrade_request(r);
    ASSERT_FALSE(checked.ok()) << c.name;
    EXPECT_EQ(checked.error(), "WebSocket protocol error: " + c.text) << c.name;
  }
  UpgradeRequest mixed_case = valid_request();
  mixed_case.set(http::field::connection, "UPGRADE");
  mixed_case.set(http::field::upgrade, "WebSocket");
  EXPECT_TRUE(check_upgrade_request(mixed_case).ok());
}

// Strings are escaped (quotes, newline), a count is a bare number, and the invoice argument is
// embedded as raw JSON, not as a quoted string.
TEST(MobilePayloads, CompactJsonInKeyOrder) {
  EXPECT_EQ(count_payload(0), "0");
  EXPECT_EQ(count_payload(2), "2");
  EXPECT_EQ(processing_payload("https://x/\"q\""), R"({"url":"https://x/\"q\""})");
  EXPECT_EQ(received_payload("u", R"({"company_name":""})"), R"({"url":"u","invoice":{"company_name":""}})");
  EXPECT_EQ(error_payload("u", "Line\nbreak"), R"({"url":"u","error":"Line\nbreak"})");
}

// Fills a zeroed sockaddr_storage with the family and the address parsed by inet_pton, leaving the
// port 0. The length given alongside decides how much of it the classifier may read.
sockaddr_storage v4(const char* text) {
  sockaddr_storage s{};
  auto* a = reinterpret_cast<sockaddr_in*>(&s);
  a->sin_family = AF_INET;
  inet_pton(AF_INET, text, &a->sin_addr);
  return s;
}

sockaddr_storage v6(const char* text) {
  sockaddr_storage s{};
  auto* a = reinterpret_cast<sockaddr_in6*>(&s);
  a->sin6_family = AF_INET6;
  inet_pton(AF_INET6, text, &a->sin6_addr);
  return s;
}

// The default PeerPolicy allows only public_address, and one built with LoopbackPeers::allowed
// also allows loopback. An IPv4-mapped IPv6 address takes the class of the IPv4 address inside it.
// The NAT64, 6to4 and Teredo forms are transition even when the embedded address is public. A
// length of 4, shorter than sockaddr_in, classifies as unspecified, and a null address is refused.
TEST(PeerPolicy, RefusesEveryNonPublicAddress) {
  struct Case {
    sockaddr_storage address;
    socklen_t length;
    AddressClass expected;
  };
  const socklen_t l4 = sizeof(sockaddr_in), l6 = sizeof(sockaddr_in6);
  const std::vector<Case> cases = {
      {v4("8.8.8.8"), l4, AddressClass::public_address},
      {v4("172.32.0.1"), l4, AddressClass::public_address},
      {v4("100.128.0.1"), l4, AddressClass::public_address},
      {v4("127.0.0.1"), l4, AddressClass::loopback},
      {v4("127.255.1.2"), l4, AddressClass::loopback},
      {v4("10.1.2.3"), l4, AddressClass::private_network},
      {v4("172.16.0.1"), l4, AddressClass::private_network},
      {v4("172.31.255.255"), l4, AddressClass::private_network},
      {v4("192.168.1.20"), l4, AddressClass::private_network},
      {v4("169.254.169.254"), l4, AddressClass::link_local},
      {v4("100.64.0.1"), l4, AddressClass::shared_cgnat},
      {v4("100.127.255.255"), l4, AddressClass::shared_cgnat},
      {v4("224.0.0.1"), l4, AddressClass::multicast},
      {v4("239.255.255.250"), l4, AddressClass::multicast},
      {v4("0.0.0.0"), l4, AddressClass::unspecified},
      {v6("2001:4860:4860::8888"), l6, AddressClass::public_address},
      {v6("::1"), l6, AddressClass::loopback},
      {v6("::"), l6, AddressClass::unspecified},
      {v6("fd00::1"), l6, AddressClass::private_network},
      {v6("fe80::1"), l6, AddressClass::link_local},
      {v6("ff02::1"), l6, AddressClass::multicast},
      {v6("::ffff:127.0.0.1"), l6, AddressClass::loopback},
      {v6("::ffff:192.168.0.1"), l6, AddressClass::private_network},
      {v6("::ffff:8.8.4.4"), l6, AddressClass::public_address},
      {v4("192.0.0.9"), l4, AddressClass::reserved},
      {v4("192.0.2.1"), l4, AddressClass::reserved},
      {v4("198.51.100.200"), l4, AddressClass::reserved},
      {v4("203.0.113.7"), l4, AddressClass::reserved},
      {v4("198.18.0.1"), l4, AddressClass::reserved},
      {v4("198.19.255.255"), l4, AddressClass::reserved},
      {v4("198.20.0.1"), l4, AddressClass::public_address},
      {v4("240.0.0.1"), l4, AddressClass::reserved},
      {v4("255.255.255.255"), l4, AddressClass::reserved},
      {v4("203.0.114.1"), l4, AddressClass::public_address},
      {v6("64:ff9b::a00:1"), l6, AddressClass::transition},  // NAT64 of 10.0.0.1
      {v6("64:ff9b::808:808"), l6, AddressClass::transition},
      {v6("64:ff9b:1::1"), l6, AddressClass::transition},
      {v6("2002:c0a8:101::1"), l6, AddressClass::transition},     // 6to4 of 192.168.1.1
      {v6("2001:0:4136:e378::1"), l6, AddressClass::transition},  // Teredo
      {v6("2001:db8::1"), l6, AddressClass::reserved},
      {v6("100::1"), l6, AddressClass::reserved},
      {v6("::a00:1"), l6, AddressClass::reserved},  // IPv4-compatible 10.0.0.1
      {v6("::ffff:198.51.100.1"), l6, AddressClass::reserved},
      {v6("2003::1"), l6, AddressClass::public_address},
      {v4("8.8.8.8"), 4, AddressClass::unspecified},  // truncated
  };
  const PeerPolicy strict;
  const PeerPolicy tests(LoopbackPeers::allowed);
  for (const auto& c : cases) {
    const auto* sa = reinterpret_cast<const sockaddr*>(&c.address);
    EXPECT_EQ(classify_address(sa, c.length), c.expected);
    EXPECT_EQ(strict.allows(sa, c.length), c.expected == AddressClass::public_address);
    EXPECT_EQ(tests.allows(sa, c.length),
              c.expected == AddressClass::public_address || c.expected == AddressClass::loopback);
  }
  EXPECT_FALSE(strict.allows(nullptr, 0));
}

// The policy's third argument lists the machine's interface addresses. A peer equal to one of
// them, including its IPv4-mapped form, is refused although public, while the addresses next to
// them pass.
TEST(PeerPolicy, RefusesTheMachinesOwnAddresses) {
  // A public address on one of the machine's interfaces, IPv4 and IPv6.
  const auto own = [] {
    std::vector<platform::netinfo::IpAddress> list;
    for (const sockaddr_storage& s : {v4("93.184.216.34"), v6("2a00:1450::7")}) {
      platform::netinfo::IpAddress ip;
      EXPECT_TRUE(platform::netinfo::ip_of(reinterpret_cast<const sockaddr*>(&s), sizeof s, ip));
      list.push_back(ip);
    }
    return list;
  };
  const PeerPolicy policy(LoopbackPeers::allowed, own);
  const socklen_t l4 = sizeof(sockaddr_in), l6 = sizeof(sockaddr_in6);
  const struct {
    sockaddr_storage address;
    socklen_t length;
    bool allowed;
  } cases[] = {
      {v4("93.184.216.34"), l4, false}, {v6("::ffff:93.184.216.34"), l6, false},
      {v6("2a00:1450::7"), l6, false},  {v4("93.184.216.35"), l4, true},
      {v6("2a00:1450::8"), l6, true},   {v4("127.0.0.1"), l4, true},  // loopback follows its own rule
  };
  for (const auto& c : cases) {
    EXPECT_EQ(policy.allows(reinterpret_cast<const sockaddr*>(&c.address), c.length), c.allowed);
  }
}

// count_down lowers the count by one but stops at zero, returning the new value. In the threaded
// part, 4 threads make 2000 decrements against a start of 1000 while another thread stores 0. An
// unsigned wrap would leave a huge value instead of 0.
TEST(ClientCount, CountsDownButNeverBelowZero) {
  std::atomic<std::uint64_t> count{2};
  EXPECT_EQ(count_down(count), 1u);
  EXPECT_EQ(count_down(count), 0u);
  EXPECT_EQ(count_down(count), 0u);
  EXPECT_EQ(count.load(), 0u);

  // Many concurrent decrements racing with stores of 0 never wrap around.
  count = 1000;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) count_down(count);
    });
  }
  threads.emplace_back([&] {
    for (int i = 0; i < 100; ++i) count.store(0);
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(count.load(), 0u);
}

// The RunConnections tests use loopback addresses as distinct peers and ports to tell apart
// connections from one address.
const asio::ip::address kPeer = asio::ip::make_address("127.0.0.2");

asio::ip::tcp::endpoint from(const asio::ip::address& address, std::uint16_t port = 40000) { return {address, port}; }

// The first constructor argument caps all tickets and the second caps each address. drained()
// completes only once every ticket is gone and listener_closed has been called. close_all stops
// the tickets, and admissions after it are refused as stopped.
TEST(RunConnections, CapsTicketsAndDrainsOnlyWhenEveryOneAndTheListenerAreGone) {
  asio::io_context io;
  auto run = std::make_shared<RunConnections>(2, 2);
  auto a = RunConnections::admit(run, io.get_executor(), from(kPeer));
  auto b = RunConnections::admit(run, io.get_executor(), from(asio::ip::make_address("127.0.0.3")));
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  auto full = RunConnections::admit(run, io.get_executor(), from(asio::ip::make_address("127.0.0.4")));
  ASSERT_FALSE(full.ok());
  EXPECT_EQ(full.error(), RunConnections::Refusal::at_cap);

  bool drained = false;
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        co_await run->drained();
        drained = true;
      },
      asio::detached);
  // poll runs the handlers that are ready without blocking, so the coroutine is parked on
  // drained() here.
  io.poll();
  EXPECT_FALSE(drained);  // not stopped yet

  // A stream attached before the stop is closed by it, one attached after at once.
  PhoneSocket before(io), after(io);
  before.socket().open(asio::ip::tcp::v4());
  after.socket().open(asio::ip::tcp::v4());
  {
    // An attachment ties a stream to a ticket for its scope. close_all closes the attached stream
    // through the executor, which is why poll runs before the check.
    auto attached = a->ticket.attach(before);
    run->close_all();
    io.poll();
    EXPECT_FALSE(before.socket().is_open());
    EXPECT_TRUE(a->ticket.stopped());
  }
  {
    auto attached = b->ticket.attach(after);
    EXPECT_FALSE(after.socket().is_open());
  }
  auto late = RunConnections::admit(run, io.get_executor(), from(kPeer));
  ASSERT_FALSE(late.ok());
  EXPECT_EQ(late.error(), RunConnections::Refusal::stopped);

  { auto gone = std::move(a->ticket); }
  io.poll();
  EXPECT_FALSE(drained);  // b is still open
  { auto gone = std::move(b->ticket); }
  io.poll();
  EXPECT_FALSE(drained);  // the run still listens
  run->listener_closed();
  io.poll();
  EXPECT_TRUE(drained);
}

// Two admissions from one address reach its cap of 2. A Mark on each ticket's unfinished links
// makes both busy, so there is no idle one to close and a third is refused, while another address
// is still admitted. Destroying a's ticket frees a place for the address.
TEST(RunConnections, CapsEachAddressApartAndGivesItsPlacesBack) {
  asio::io_context io;
  auto run = std::make_shared<RunConnections>(10, 2);
  const auto other = asio::ip::make_address("127.0.0.3");
  auto a = RunConnections::admit(run, io.get_executor(), from(kPeer, 1));
  auto b = RunConnections::admit(run, io.get_executor(), from(kPeer, 2));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_FALSE(a->closed_for_room || b->closed_for_room);
  // Both have unfinished links: a third from their address is refused, another address is not.
  UnfinishedLinks::Mark a_link(a->ticket.unfinished_links()), b_link(b->ticket.unfinished_links());
  auto third = RunConnections::admit(run, io.get_executor(), from(kPeer, 3));
  ASSERT_FALSE(third.ok());
  EXPECT_EQ(third.error(), RunConnections::Refusal::address_at_cap);
  auto elsewhere = RunConnections::admit(run, io.get_executor(), from(other));
  ASSERT_TRUE(elsewhere.ok());
  { auto gone = std::move(a->ticket); }
  EXPECT_TRUE(RunConnections::admit(run, io.get_executor(), from(kPeer, 4)).ok());
}

// At its address's cap a new connection takes the place of the oldest one without
// unfinished links, which is closed on its strand; the others stay.
TEST(RunConnections, TheOldestIdleConnectionOfAFullAddressMakesRoom) {
  struct Case {
    const char* name;
    std::vector<bool> unfinished;  // per open connection, oldest first
    std::optional<std::size_t> closed;
  };
  const std::vector<Case> cases = {
      {"all idle: the oldest", {false, false, false}, 0},
      {"the oldest busy: the next", {true, false, false}, 1},
      {"only the newest idle", {true, true, false}, 2},
      {"all busy: refused", {true, true, true}, std::nullopt},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    auto run = std::make_shared<RunConnections>(10, c.unfinished.size());
    std::vector<RunConnections::Admission> open;
    // Without this, a push_back could reallocate and leave earlier attachments referring to
    // tickets that had been moved.
    open.reserve(c.unfinished.size());  // the attachments refer to the tickets
    std::vector<UnfinishedLinks::Mark> links;
    std::vector<std::unique_ptr<PhoneSocket>> streams;
    // A deque keeps earlier attachments in place as new ones are added.
    std::deque<RunConnections::Ticket::Attachment> attached;
    for (std::size_t i = 0; i < c.unfinished.size(); ++i) {
      auto admitted = RunConnections::admit(run, io.get_executor(), from(kPeer, static_cast<std::uint16_t>(100 + i)));
      ASSERT_TRUE(admitted.ok()) << c.name;
      open.push_back(std::move(*admitted));
      streams.push_back(std::make_unique<PhoneSocket>(io));
      streams.back()->socket().open(asio::ip::tcp::v4());
      attached.emplace_back(open.back().ticket, *streams.back());
      if (c.unfinished[i]) links.emplace_back(open.back().ticket.unfinished_links());
    }
    // At the address cap the newcomer closes the oldest connection without a Mark; closed_for_room
    // names that connection's endpoint. poll runs the close posted to its strand.
    auto newcomer = RunConnections::admit(run, io.get_executor(), from(kPeer, 999));
    io.poll();
    if (!c.closed) {
      ASSERT_FALSE(newcomer.ok()) << c.name;
      EXPECT_EQ(newcomer.error(), RunConnections::Refusal::address_at_cap) << c.name;
      continue;
    }
    ASSERT_TRUE(newcomer.ok()) << c.name;
    // For {true, false, false}, index 1 is closed, so closed_for_room is port 101.
    EXPECT_EQ(newcomer->closed_for_room, from(kPeer, static_cast<std::uint16_t>(100 + *c.closed))) << c.name;
    for (std::size_t i = 0; i < open.size(); ++i) {
      EXPECT_EQ(open[i].ticket.stopped(), i == *c.closed) << c.name << " #" << i;
      EXPECT_EQ(streams[i]->socket().is_open(), i != *c.closed) << c.name << " #" << i;
    }
    // The closed one no longer counts for its address, though its ticket lives on: the next
    // newcomer closes the next idle one, which may be the first newcomer.
    std::uint16_t second = 999;
    for (std::size_t i = *c.closed + 1; i < c.unfinished.size(); ++i) {
      if (!c.unfinished[i]) {
        second = static_cast<std::uint16_t>(100 + i);
        break;
      }
    }
    auto next = RunConnections::admit(run, io.get_executor(), from(kPeer, 1000));
    ASSERT_TRUE(next.ok()) << c.name;
    EXPECT_EQ(next->closed_for_room, from(kPeer, second)) << c.name;
  }
}

// A frame header as a phone sends it: masked, with the shortest length form.
std::string header(std::uint8_t first, std::uint64_t length) {
  std::string out(1, char(first));
  if (length < 126) {
    out += char(0x80 | length);
  } else if (length < 65536) {
    out += char(0x80 | 126);
    for (int shift = 8; shift >= 0; shift -= 8) out += char((length >> shift) & 0xFF);
  } else {
    out += char(0x80 | 127);
    for (int shift = 56; shift >= 0; shift -= 8) out += char((length >> shift) & 0xFF);
  }
  return out + std::string("\x11\x22\x33\x44", 4);
}

// The view borrows the string's bytes, so it is valid only while the string lives; at the take
// call below the substr temporary lasts for the whole statement.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A frame over kMaxFrameBytes breaches the frame limit. A frame within it, or fragments summed
// past kMessage, breach the message limit. Pings do not count: 600 + 401 = 1001 > 1000, while the
// 100-byte ping between them is not added. The offset 8 + 600 + 6 + 100 is the first header, its
// payload, and the ping's header and payload. A new final text frame starts its sum at zero, so
// two messages of 900 pass.
TEST(FrameWatch, FindsEachLimitAtItsHeaderWhereverTheBytesSplit) {
  constexpr std::uint64_t kMessage = 1000;
  struct Case {
    const char* name;
    std::string stream;
    std::optional<LimitBreach> breach;
    std::size_t before_header;  // of the breaching header, in the stream
  };
  const std::string small = header(0x81, 5) + "hello";
  const std::vector<Case> cases = {
      {"text, ping, binary", small + header(0x89, 1) + "p" + header(0x82, 3) + "abc", std::nullopt, 0},
      {"frame one byte over", small + header(0x82, kMaxFrameBytes + 1), LimitBreach{kMaxFrameBytes + 1, kMaxFrameBytes},
       small.size()},
      {"frame at the limit, message beyond it", header(0x81, kMaxFrameBytes), LimitBreach{kMaxFrameBytes, kMessage}, 0},
      {"fragments summed, pings not",
       header(0x01, 600) + std::string(600, 'a') + header(0x89, 100) + std::string(100, 'p') + header(0x80, 401),
       LimitBreach{1001, kMessage}, 8 + 600 + 6 + 100},
      {"a new message starts from zero", header(0x81, 900) + std::string(900, 'a') + header(0x81, 900), std::nullopt,
       0},
      {"a 64-bit length", header(0x82, 1ull << 40), LimitBreach{1ull << 40, kMaxFrameBytes}, 0},
  };
  for (const Case& c : cases) {
    // Each stream is fed one byte at a time, three at a time and whole, so a header split across
    // reads must be found the same way.
    for (std::size_t piece : {std::size_t{1}, std::size_t{3}, c.stream.size()}) {
      FrameWatch watch(kMessage, nullptr);
      std::optional<FrameWatch::Found> found;
      std::size_t delivered = 0;  // bytes the reader gets before the breach
      for (std::size_t offset = 0; offset < c.stream.size() && !found; offset += piece) {
        found = watch.take(bytes_of(c.stream.substr(offset, piece)));
        // On a breach, before_header is how many bytes of this piece come before the breaching
        // header; otherwise the whole piece is delivered. When split, up to 13 bytes of a 14-byte
        // header may already have been delivered in earlier reads.
        delivered = offset + (found ? found->before_header : piece);
      }
      ASSERT_EQ(found.has_value(), c.breach.has_value()) << c.name << " in pieces of " << piece;
      if (!found) continue;
      EXPECT_EQ(found->breach.size, c.breach->size) << c.name;
      EXPECT_EQ(found->breach.max, c.breach->max) << c.name;
      // Everything in front of the header reaches the reader; of a header split over reads,
      // the reads before the one that completes it.
      if (piece == c.stream.size()) {
        EXPECT_EQ(delivered, c.before_header) << c.name;
      } else {
        EXPECT_GE(delivered, c.before_header) << c.name << " in pieces of " << piece;
        EXPECT_LT(delivered, c.before_header + 14) << c.name << " in pieces of " << piece;
      }
    }
  }
}

// inside_message holds from the first byte of an unfinished frame's header until the final
// continuation's payload ends. A ping between fragments does not end it.
TEST(FrameWatch, TellsWhenThePhoneIsInsideAMessage) {
  FrameWatch watch(1000, nullptr);
  EXPECT_FALSE(watch.inside_message());
  const std::string head = header(0x01, 4);
  (void)watch.take(bytes_of(head.substr(0, 1)));
  EXPECT_TRUE(watch.inside_message()) << "half a header";
  (void)watch.take(bytes_of(head.substr(1) + "ab"));
  EXPECT_TRUE(watch.inside_message()) << "inside the payload";
  (void)watch.take(bytes_of("cd"));
  EXPECT_TRUE(watch.inside_message()) << "between fragments";
  (void)watch.take(bytes_of(header(0x89, 0)));
  EXPECT_TRUE(watch.inside_message()) << "a ping between fragments";
  (void)watch.take(bytes_of(header(0x80, 2) + "ef"));
  EXPECT_FALSE(watch.inside_message()) << "the final fragment ended it";
}

// The budget counts the bytes of every watch's message in progress. Each watch holds its message's
// size from the header until the final frame ends and gives it back when destroyed. Here the
// budget is 3 x kFree: b asks for 2 x kFree with only kFree left, so the breach's max is kFree and
// nothing is held for it. Messages of at most kFree pass even over the budget.
TEST(FrameWatch, HoldsTheBudgetUntilTheMessageEndsOrTheConnectionGoes) {
  constexpr std::uint64_t kFree = MessageBudget::kFreeMessageBytes;
  MessageBudget budget(3 * kFree);
  {
    FrameWatch a(1ull << 30, &budget);
    FrameWatch b(1ull << 30, &budget);
    // a: a message of two fragments, 2 x kFree, held until its final fragment has passed.
    EXPECT_FALSE(a.take(bytes_of(header(0x02, kFree))).has_value());
    EXPECT_FALSE(a.take(bytes_of(std::string(kFree, 'a') + header(0x80, kFree))).has_value());
    EXPECT_EQ(budget.held(), 2 * kFree);
    // b: a frame that would pass the budget ends b's message; the budget stays as it was.
    auto found = b.take(bytes_of(header(0x82, 2 * kFree)));
    ASSERT_TRUE(found.has_value());
    EXPECT_EQ(found->breach.size, 2 * kFree);
    EXPECT_EQ(found->breach.max, kFree);
    EXPECT_EQ(budget.held(), 2 * kFree);
    // Small messages always pass, counted, even over the budget.
    FrameWatch c(1ull << 30, &budget);
    EXPECT_FALSE(c.take(bytes_of(header(0x81, kFree))).has_value());
    FrameWatch d(1ull << 30, &budget);
    EXPECT_FALSE(d.take(bytes_of(header(0x81, kFree))).has_value());
    EXPECT_EQ(budget.held(), 4 * kFree);
    EXPECT_FALSE(a.take(bytes_of(std::string(kFree, 'a'))).has_value());
    // a's final payload gives back its 2 x kFree, leaving c's and d's kFree each.
    EXPECT_EQ(budget.held(), 2 * kFree) << "a's message is complete";
    EXPECT_FALSE(c.take(bytes_of(std::string(kFree, 'c'))).has_value());
    // a holds again for its next message, until a goes.
    EXPECT_FALSE(a.take(bytes_of(header(0x82, kFree + 1))).has_value());
    // c's message has ended, so d's kFree plus a's new kFree + 1 remain held.
    EXPECT_EQ(budget.held(), 2 * kFree + 1);
  }
  EXPECT_EQ(budget.held(), 0u);
}

}  // namespace

namespace link_queue {

// kCost is what one link is charged against the byte bound and the budget: its text plus
// LinkQueue::kEntryBytes.
constexpr std::size_t kLength = 20;
constexpr std::uint64_t kCost = kLength + LinkQueue::kEntryBytes;

// The last character comes from i, so the links are told apart.
LinkText numbered(std::size_t i) {
  return std::make_shared<const std::string>(std::string(kLength - 1, 'a') + char('0' + i));
}

// Pushes links 0, 1, ... up to `last` as room comes; counts them in `taken`.
asio::awaitable<void> push_links(LinkQueue& queue, std::shared_ptr<UnfinishedLinks> owner, std::size_t first,
                                 std::size_t last, std::size_t& taken, asio::cancellation_slot stop = {}) {
  // An empty Room means the wait was cancelled through stop, which ends the pushing. Each pushed
  // link carries a Mark counting it as unfinished for owner.
  for (std::size_t i = first; i <= last; ++i) {
    auto room_wait = queue.room_for(kLength, stop);
    std::optional<LinkQueue::Room> room = co_await std::move(room_wait);
    if (!room) co_return;
    queue.push(numbered(i), std::move(*room), UnfinishedLinks::Mark(owner));
    ++taken;
  }
}

}  // namespace link_queue

// Links wait in the order sent. The queue takes one while it stays within its bounds in
// links and bytes and within the shared budget, and one into an empty queue always; a link
// that does not fit waits until the oldest leaves, or until the connection is closed.
TEST(LinkQueue, TakesLinksWithinItsBoundsAndTheBudgetAndWaitsForTheOldestToLeave) {
  using namespace link_queue;
  struct Case {
    const char* name;
    LinkQueueBounds bounds;
    std::uint64_t budget;
    std::size_t fit;
  };
  const std::vector<Case> cases = {
      {"by count", {3, 1 << 20}, 1 << 20, 3},
      {"by bytes", {100, 2 * kCost + kCost / 2}, 1 << 20, 2},
      {"by the budget", {100, 1 << 20}, 2 * kCost, 2},
      {"one into an empty queue, beyond every bound", {100, kCost / 2}, 0, 1},
  };
  for (const Case& c : cases) {
    asio::io_context io;
    // Without the guard, a poll finding no work would stop the context, and later polls would run
    // nothing until a restart.
    const auto work = asio::make_work_guard(io);  // polls keep working between the waits
    MessageBudget budget(c.budget);
    LinkQueue queue(io.get_executor(), c.bounds, &budget);
    auto owner = std::make_shared<UnfinishedLinks>();
    std::size_t taken = 0;
    asio::co_spawn(io, push_links(queue, owner, 0, c.fit, taken), asio::detached);
    io.poll();
    EXPECT_EQ(taken, c.fit) << c.name;
    EXPECT_EQ(queue.size(), c.fit) << c.name;
    EXPECT_EQ(budget.held(), c.fit * kCost) << c.name;
    EXPECT_EQ(owner->count(), c.fit) << c.name;

    // The oldest leaves: the waiting link comes in behind the others.
    std::optional<LinkQueue::Taken> oldest = queue.pop();
    EXPECT_EQ(*oldest->url, *numbered(0)) << c.name;
    io.poll();
    EXPECT_EQ(taken, c.fit + 1) << c.name;
    EXPECT_EQ(budget.held(), c.fit * kCost) << c.name;
    oldest.reset();
    EXPECT_EQ(owner->count(), c.fit) << c.name;

    // A reader waiting for room that the run closes takes none.
    asio::cancellation_signal stop;
    std::size_t after_stop = 0;
    asio::co_spawn(io, push_links(queue, owner, 90, 90, after_stop, stop.slot()), asio::detached);
    io.poll();
    stop.emit(asio::cancellation_type::terminal);
    io.poll();
    EXPECT_EQ(after_stop, 0u) << c.name;
    EXPECT_EQ(budget.held(), c.fit * kCost) << c.name;

    // The rest come out in the order sent; once the reading has ended the queue says so.
    std::vector<std::string> out;
    bool ended = false;
    // next() yields each waiting link in turn and null once end_of_links has been called and the
    // queue is empty. Each popped Taken dies within its statement, so budget and marks reach zero.
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          for (;;) {
            auto next = queue.next();
            if (co_await std::move(next) == nullptr) break;
            out.push_back(*queue.pop().url);
          }
          ended = true;
        },
        asio::detached);
    io.poll();
    queue.end_of_links();
    io.poll();
    std::vector<std::string> expected;
    // Link 0 was popped above, so the reader gets links 1 through fit.
    for (std::size_t i = 1; i <= c.fit; ++i) expected.push_back(*numbered(i));
    EXPECT_EQ(out, expected) << c.name;
    EXPECT_TRUE(ended) << c.name;
    EXPECT_EQ(budget.held(), 0u) << c.name;
    EXPECT_EQ(owner->count(), 0u) << c.name;
  }
}
