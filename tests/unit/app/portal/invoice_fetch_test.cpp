// The page fetch against scripted loopback servers: status texts, redirects, failure
// classification, decoding, what goes on the wire, the address policy and cancellation.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>

#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>

#include "app/portal/fetch_texts.h"
#include "app/portal/invoice_fetch.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "platform/http/client.h"
#include "platform/text/utf8.h"
#include "tests/support/free_port.h"
#include "tests/support/read_file.h"
#include "tests/support/stdout_records.h"
#include "tests/support/test_server.h"

namespace {

namespace asio = boost::asio;
namespace fs = std::filesystem;
using test_support::TestServer;
using vorlane::FetchedPage;
using vorlane::FetchError;
using vorlane::FetchOptions;
using FetchResult = core::Result<FetchedPage, FetchError>;
using nlohmann::json;

constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 Safari/537.36";
constexpr const char* kNetworkPrefix = "Network error contacting ZRA: ";
constexpr const char* kBodyPrefix = "Failed to read response body: ";

asio::awaitable<void> fetch_into(core::Runtime& runtime, std::string url, FetchOptions options,
                                 std::promise<FetchResult>* out) {
  auto fetch = vorlane::fetch_html(runtime, std::make_shared<const std::string>(std::move(url)), std::move(options));
  out->set_value(co_await std::move(fetch));
}

using test_support::read_file;

// The servers start once for the program (it runs as one CTest test): each case gives them
// its own routes and sees only the requests it made.
class Fetch : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name :
         {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
      ::unsetenv(name);
    }
    char dir_template[] = "/tmp/vorlane_http_test_XXXXXX";
    dir_ = ::mkdtemp(dir_template);
    // Side by side: each start waits for an interpreter to come up.
    const auto start = [](TestServer::Options options) {
      return std::async(std::launch::async, [options] { return std::make_unique<TestServer>(options); });
    };
    auto plain = start({}), other = start({}), tls = start({.tls_dir = tls_dir()}),
         silent = start({.tls_dir = tls_dir(), .silent = true});
    plain_ = plain.get();
    other_ = other.get();
    tls_ = tls.get();
    silent_ = silent.get();
  }
  static void TearDownTestSuite() {
    plain_.reset();
    other_.reset();
    tls_.reset();
    silent_.reset();
    core::log::init({});
    fs::remove_all(dir_);
  }

  void SetUp() override {
    fs::remove(log_file());
    core::log::init({log_file(), false});
    vorlane::set_http_client_settings(settings());
    for (TestServer* server : {plain_.get(), other_.get(), tls_.get()}) {
      server->set_routes(json::object());
      server->forget_requests();
    }
  }

  // The plain HTTP server, or a second one, answering `routes` for this case.
  static TestServer& plain(const json& routes, const json& fallback = nullptr) {
    return serve(*plain_, routes, fallback);
  }
  static TestServer& other(const json& routes, const json& fallback = nullptr) {
    return serve(*other_, routes, fallback);
  }
  static TestServer& tls(const json& routes) { return serve(*tls_, routes, nullptr); }
  static TestServer& serve(TestServer& server, const json& routes, const json& fallback) {
    server.set_routes(routes, fallback);
    return server;
  }

  // Generous limits for the paths that should succeed: the machine may be busy.
  vorlane::ClientSettings settings(std::vector<std::string> resolve = {}, std::string ca_file = {}) {
    vorlane::ClientSettings s;
    s.connect_timeout = std::chrono::milliseconds(5000);
    s.total_timeout = std::chrono::milliseconds(10000);
    s.resolve = std::move(resolve);
    s.ca_file = std::move(ca_file);
    return s;
  }

  FetchResult fetch(std::string url, FetchOptions options = {}) {
    std::promise<FetchResult> result;
    auto future = result.get_future();
    runtime_.spawn(fetch_into(runtime_, std::move(url), std::move(options), &result));
    return future.get();
  }

  std::string error_of(std::string url, FetchOptions options = {}) {
    auto r = fetch(std::move(url), std::move(options));
    return r ? "<success>" : r.error().text;
  }

  static fs::path log_file() { return dir_ / "Vorlane.log"; }
  static fs::path tls_dir() { return dir_ / "tls"; }
  std::string log_text() { return read_file(log_file()); }

  static inline fs::path dir_;
  static inline std::unique_ptr<TestServer> plain_, other_, tls_, silent_;
  core::Runtime runtime_{2, 8};
};

TEST_F(Fetch, StatusTable) {
  const json stalled_body = {{"after", 2}, {"seconds", 30}};
  TestServer& server = plain({
      {"/s200", {{"status", 200}, {"body", "<p>ok</p>"}}},
      {"/s101", {{"status", 101}}},  // then nothing: the connection stays open
      {"/s204", {{"status", 204}}},
      {"/s302", {{"status", 302}}},  // no Location: nothing to follow
      // A body that never ends: failed statuses must not wait for it.
      {"/s404", {{"status", 404}, {"body", "missing"}, {"stall_in_body", stalled_body}}},
      {"/s429", {{"status", 429}}},
      {"/s500", {{"status", 500}}},
      {"/s503", {{"status", 503}, {"body", "busy"}, {"stall_in_body", stalled_body}}},
      {"/s599", {{"status", 599}, {"reason", "Whatever"}}},
      // 3xx codes that are not redirects: answered, never followed.
      {"/s300", {{"status", 300}, {"redirect", "/followed"}, {"body", "choices"}}},
      {"/s305", {{"status", 305}, {"redirect", "/followed"}}},
      {"/s306", {{"status", 306}, {"redirect", "/followed"}}},
      {"/s399", {{"status", 399}, {"redirect", "/followed"}, {"stall_in_body", stalled_body}}},
      {"/s304", {{"status", 304}, {"redirect", "/followed"}}},
      {"/followed", {{"body", "must not be fetched"}}},
  });
  const std::string unexpected = "ZRA's portal returned an unexpected error (HTTP ";
  const std::string server_issues = "ZRA's portal is experiencing server issues (error ";
  const struct {
    int status;
    std::string expected;
  } cases[] = {
      {200, "<success><p>ok</p>"},
      {204, "<success>"},
      {101, unexpected + "101 Switching Protocols). Please try again."},
      {302, unexpected + "302 Found). Please try again."},
      {304, unexpected + "304 Not Modified). Please try again."},
      {404, unexpected + "404 Not Found). Please try again."},
      {429, "ZRA's portal is rate-limiting requests. Please wait a moment and try again."},
      {500, server_issues + "500 Internal Server Error). Please try again later."},
      {503, server_issues + "503 Service Unavailable). Please try again later."},
      {599, server_issues + "599 <unknown status code>). Please try again later."},
      {300, unexpected + "300 Multiple Choices). Please try again."},
      {305, unexpected + "305 Use Proxy). Please try again."},
      {306, unexpected + "306 <unknown status code>). Please try again."},
      {399, unexpected + "399 <unknown status code>). Please try again."},
  };
  for (const auto& c : cases) {
    auto r = fetch(server.url("/s" + std::to_string(c.status)));
    EXPECT_EQ(r ? "<success>" + r->html : r.error().text, c.expected) << c.status;
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("[vorlane_lib::utils::http][INFO] http: response status=404 Not Found, final_url=" +
                     server.url("/s404") + "\n"),
            std::string::npos)
      << log;
  EXPECT_NE(log.find("[INFO] http: received 0 bytes of HTML\n"), std::string::npos);
  for (const auto& r : server.requests())
    EXPECT_NE(r["target"], "/followed") << "a 3xx that is no redirect was followed";
}

TEST_F(Fetch, RedirectsUpToTenAreFollowed) {
  const int codes[] = {301, 302, 303, 307, 308};
  json routes = {{"/r10", {{"body", "the end"}}}};
  for (int i = 0; i < 10; ++i) {
    // The last hop is absolute, with the host in mixed case; the others are relative.
    const std::string next = i == 9 ? "HTTP://Portal.ZRA.org.zm:{port}/r10" : "/r" + std::to_string(i + 1);
    routes["/r" + std::to_string(i)] = {{"status", codes[i % 5]}, {"redirect", next}};
    routes["/x" + std::to_string(i)] = {{"redirect", "/x" + std::to_string(i + 1)}};
  }
  routes["/x10"] = {{"redirect", "/x11"}};
  routes["/x11"] = {{"body", "too far"}};
  TestServer& chain = plain(routes);
  vorlane::set_http_client_settings(settings({"portal.zra.org.zm:" + std::to_string(chain.port()) + ":127.0.0.1"}));

  auto ten = fetch(chain.url("/r0"));
  ASSERT_TRUE(ten) << ten.error().text;
  EXPECT_EQ(ten->html, "the end");
  EXPECT_EQ(ten->final_url, "http://portal.zra.org.zm:" + std::to_string(chain.port()) + "/r10");

  const std::string eleven = error_of(chain.url("/x0"));
  EXPECT_TRUE(eleven.starts_with(kNetworkPrefix)) << eleven;
  EXPECT_EQ(chain.requests().back()["target"], "/x10") << "the eleventh redirect is not followed";
}

TEST_F(Fetch, FinalUrlWithoutRedirectIsTheLinkSerialised) {
  TestServer& server = plain({{"/Path/", {{"body", "x"}}}});
  auto r = fetch("HTTP://127.0.0.1:" + std::to_string(server.port()) + "/a/../Path/?q=a b");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->final_url, server.url("/Path/?q=a%20b"));
}

TEST_F(Fetch, ConnectionFailuresCouldNotReach) {
  const TestServer& http = plain({{"/ok", {{"body", "x"}}}});
  const TestServer& https = tls({{"/ok", {{"body", "x"}}}});
  // Only the silent peer is about the connect time-out; the others fail on their own
  // however long their handshake takes, so they keep the generous limits.
  const std::chrono::milliseconds generous = settings().connect_timeout;
  const struct {
    const char* what;
    std::string url;
    std::chrono::milliseconds connect_timeout;
  } cases[] = {
      {"refused port", "http://127.0.0.1:" + std::to_string(test_support::free_port()) + "/", generous},
      {"TLS to a plain server", "https://127.0.0.1:" + std::to_string(http.port()) + "/ok", generous},
      {"silent TLS peer past the connect time-out", silent_->url("/ok"), std::chrono::milliseconds(1000)},
      {"certificate of an unknown CA", https.url("/ok"), generous},
  };
  for (const auto& c : cases) {
    vorlane::ClientSettings s = settings();
    s.connect_timeout = c.connect_timeout;
    vorlane::set_http_client_settings(s);
    EXPECT_EQ(error_of(c.url), vorlane::http_texts::kCouldNotReach) << c.what;
  }
  EXPECT_NE(log_text().find("[vorlane_lib::utils::http][ERROR] http: request failed: "), std::string::npos);
}

TEST_F(Fetch, HttpsWithTheTrustedCaAndResolvedName) {
  const TestServer& https = tls({{"/ok", {{"body", "secure"}}}});
  vorlane::set_http_client_settings(
      settings({"portal.zra.org.zm:" + std::to_string(https.port()) + ":127.0.0.1"}, https.ca_file()));
  auto r = fetch(https.url("/ok", "portal.zra.org.zm"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->html, "secure");
}

TEST_F(Fetch, StallsAndEarlyCloses) {
  TestServer& server = plain({
      {"/no-answer", {{"stall_before_head", 30}}},
      {"/body-stall", {{"body", "0123456789"}, {"stall_in_body", {{"after", 4}, {"seconds", 30}}}}},
      {"/body-cut", {{"body", "0123456789"}, {"close", "in_body"}}},
      {"/head-cut", {{"close", "before_head"}}},
  });
  vorlane::ClientSettings s = settings();
  s.total_timeout = std::chrono::milliseconds(4000);
  vorlane::set_http_client_settings(s);
  EXPECT_EQ(error_of(server.url("/no-answer")), vorlane::http_texts::kTimedOut);
  const std::string stall = error_of(server.url("/body-stall"));
  EXPECT_TRUE(stall.starts_with(kBodyPrefix)) << stall;
  const std::string cut = error_of(server.url("/body-cut"));
  EXPECT_TRUE(cut.starts_with(kBodyPrefix)) << cut;
  const std::string head = error_of(server.url("/head-cut"));
  EXPECT_TRUE(head.starts_with(kNetworkPrefix)) << head;
}

TEST_F(Fetch, BodyDecodedLossilyAndCounted) {
  // "café crème" in Latin-1, then a truncated three-byte sequence: one U+FFFD each.
  TestServer& server = plain({{"/latin1", {{"body_hex", "636166e9206372e86d65e282"}}}});
  auto r = fetch(server.url("/latin1"));
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->html, "caf\xEF\xBF\xBD cr\xEF\xBF\xBDme\xEF\xBF\xBD");
  EXPECT_NE(log_text().find("http: received 17 bytes of HTML\n"), std::string::npos) << log_text();
}

TEST_F(Fetch, BodyOverTheLimitFails) {
  TestServer& server = plain({{"/huge", {{"body", "x"}, {"repeat", (64 << 20) + 1}}}});
  vorlane::ClientSettings s = settings();
  s.total_timeout = std::chrono::milliseconds(60000);
  vorlane::set_http_client_settings(s);
  const std::string e = error_of(server.url("/huge"));
  EXPECT_TRUE(e.starts_with(kBodyPrefix)) << e;
}

// RFC 9112: without a Transfer-Encoding, Content-Length values that differ, or one that is
// no number, leave the body's end unknown; the same value repeated is one length.
TEST_F(Fetch, ConflictingContentLengthsFailTheRead) {
  const auto with = [](std::vector<std::pair<std::string, std::string>> headers, std::string body) {
    json lines = json::array();
    for (auto& [name, value] : headers) lines.push_back({name, value});
    return json{{"headers", lines}, {"body", body}};
  };
  TestServer& server = plain({
      {"/two", with({{"Content-Length", "5"}, {"Content-Length", "9"}}, "0123456789")},
      {"/listed", with({{"Content-Length", "5, 9"}}, "0123456789")},
      {"/word", with({{"Content-Length", "5, five"}}, "01234")},
      {"/same", with({{"Content-Length", "5"}, {"content-length", "5"}}, "01234")},
      {"/same-listed", with({{"Content-Length", "5, 5"}}, "01234")},
      {"/chunked", with({{"Transfer-Encoding", "chunked"}, {"Content-Length", "3"}, {"Content-Length", "9"}},
                        "3\r\nabc\r\n0\r\n\r\n")},
  });
  const struct {
    const char* path;
    std::string expected;
  } cases[] = {
      {"/two", std::string(kBodyPrefix) + "conflicting Content-Length headers: 5 and 9"},
      {"/listed", std::string(kBodyPrefix) + "conflicting Content-Length headers: 5 and 9"},
      {"/word", std::string(kBodyPrefix) + "invalid Content-Length header: 5, five"},
      {"/same", "<success>01234"},
      {"/same-listed", "<success>01234"},
      {"/chunked", "<success>abc"},
  };
  for (const auto& c : cases) {
    auto r = fetch(server.url(c.path));
    EXPECT_EQ(r ? "<success>" + r->html : r.error().text, c.expected) << c.path;
  }
}

// A page that the caller would not parse ends at its head: its body, which never ends
// here, is not waited for. Its status is judged first, as for any page.
TEST_F(Fetch, PagesFromOutsideThePortalEndAtTheirHead) {
  const json endless = {{"body", "<p>page</p>"}, {"stall_in_body", {{"after", 0}, {"seconds", 30}}}};
  json missing = endless;
  missing["status"] = 404;
  TestServer& server = plain({
      {"/page", endless},
      {"/missing", missing},
      {"/to-elsewhere", {{"redirect", "http://evil.example:{port}/page"}}},
      {"/to-portal", {{"redirect", "http://portal.zra.org.zm:{port}/ok"}}},
      {"/ok", {{"body", "portal page"}}},
  });
  const std::string port = std::to_string(server.port());
  vorlane::ClientSettings s =
      settings({"portal.zra.org.zm:" + port + ":127.0.0.1", "evil.example:" + port + ":127.0.0.1"});
  s.total_timeout = std::chrono::milliseconds(4000);
  vorlane::set_http_client_settings(s);
  const std::string rejected = "URL does not resolve to a valid ZRA domain (final: ";
  const struct {
    const char* what;
    std::string link;
    std::string expected;
    std::optional<std::string> refused_hop;
  } cases[] = {
      {"an address outside the domain", server.url("/page"), rejected + server.url("/page") + ")", server.url("/page")},
      {"a portal link sent elsewhere", server.url("/to-elsewhere", "portal.zra.org.zm"),
       rejected + server.url("/page", "evil.example") + ")", server.url("/page", "evil.example")},
      {"a failed status from elsewhere", server.url("/missing", "evil.example"),
       "ZRA's portal returned an unexpected error (HTTP 404 Not Found). Please try again.", std::nullopt},
      {"another host sending to the portal", server.url("/to-portal", "evil.example"), "<success>portal page",
       std::nullopt},
  };
  for (const auto& c : cases) {
    auto r = fetch(c.link, {.allow_peer = {}, .portal_pages_only = true});
    EXPECT_EQ(r ? "<success>" + r->html : r.error().text, c.expected) << c.what;
    if (!r) {
      EXPECT_EQ(r.error().refused_hop, c.refused_hop) << c.what;
    }
  }
  const std::string log = log_text();
  EXPECT_NE(log.find("http: response status=200 OK, final_url=" + server.url("/page") + "\n"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("http: request failed"), std::string::npos) << log;
}

// Links of other devices: their bodies share one budget while they are read and held, an
// ordinary page always passes, and the user's own fetches are not counted.
TEST_F(Fetch, BodiesOfOtherDevicesLinksShareOneBudget) {
  constexpr int kKiB = 1024;
  json routes = json::object();
  for (int kib : {2048, 900, 400, 200}) routes["/" + std::to_string(kib)] = {{"body", "x"}, {"repeat", kib * kKiB}};
  // Latin-1 bytes: each is repaired to three.
  for (int kib : {300, 200}) routes["/latin" + std::to_string(kib)] = {{"body_hex", "e9"}, {"repeat", kib * kKiB}};
  TestServer& server = plain(routes);
  vorlane::ClientSettings s = settings();
  s.others_body_budget = 1 << 20;
  vorlane::set_http_client_settings(s);
  const FetchOptions from_a_phone{.origin = vorlane::Origin::phone,
                                  .allow_peer = [](const sockaddr*, socklen_t) { return true; },
                                  .portal_pages_only = false};
  const std::string over =
      std::string(kBodyPrefix) + "the response bodies being read together passed their limit of 1 MiB";
  const auto outcome = [&](const char* path, const FetchOptions& options) {
    auto r = fetch(server.url(path), options);
    return r ? std::string("<success>") : r.error().text;
  };
  const struct {
    const char* path;
    bool from_phone;
    bool holding;  // while a page of 900 KiB is held
    std::string expected;
  } cases[] = {
      {"/2048", true, false, over},        {"/900", true, false, "<success>"},
      {"/latin300", true, false, over},    {"/latin200", true, false, "<success>"},
      {"/400", true, true, over},          {"/200", true, true, "<success>"},
      {"/2048", false, true, "<success>"}, {"/400", true, false, "<success>"},
  };
  std::optional<FetchResult> held;
  for (const auto& c : cases) {
    if (c.holding && !held) {
      held.emplace(fetch(server.url("/900"), from_a_phone));
      ASSERT_TRUE(*held) << held->error().text;
    }
    if (!c.holding) held.reset();
    EXPECT_EQ(outcome(c.path, c.from_phone ? from_a_phone : FetchOptions{}), c.expected)
        << c.path << (c.holding ? " while a page is held" : "");
  }
}

// URL parsing drops tabs and line breaks; in a link another device sent as text they
// would join two links into one address, so such a link is not fetched at all.
TEST_F(Fetch, LinksFromOtherDevicesWithLineBreaksAreNotFetched) {
  TestServer& server = plain(json::object(), {{"body", "x"}});
  const FetchOptions from_a_phone{.origin = vorlane::Origin::phone,
                                  .allow_peer = [](const sockaddr*, socklen_t) { return true; },
                                  .portal_pages_only = false};
  const std::string failed = std::string(kNetworkPrefix) + "Failed to parse the link: it holds a ";
  const struct {
    const char* between;
    std::string expected;
  } cases[] = {
      {"\n", failed + "line break"},
      {"\r\n", failed + "line break"},
      {"\t", failed + "tab"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(server.url("/a?m=0") + c.between + server.url("/a?m=1"), from_a_phone), c.expected);
  }
  EXPECT_TRUE(server.requests().empty());
  // Logged as sent, the line break escaped.
  EXPECT_NE(log_text().find("[ERROR] http: request failed: error sending request for url (" + server.url("/a?m=0") +
                            "\\n" + server.url("/a?m=1") + "): "),
            std::string::npos)
      << log_text();
}

TEST_F(Fetch, RequestsAsTheServerSawThem) {
  TestServer& server = plain({
      {"/first", {{"headers", json::array({json::array({"Set-Cookie", "session=abc; Path=/"})})}, {"body", "1"}}},
      {"/second", {{"body", "2"}}},
  });
  ASSERT_TRUE(fetch(server.url("/first")));
  ASSERT_TRUE(fetch(server.url("/second")));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& r : requests) {
    EXPECT_EQ(r["method"], "GET");
    EXPECT_EQ(r["version"], "HTTP/1.1");
    std::map<std::string, std::string> headers;
    for (const auto& h : r["headers"]) {
      std::string name = h[0];
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      headers[name] = h[1];
    }
    EXPECT_EQ(headers["user-agent"], kUserAgent);
    EXPECT_EQ(headers["accept"], "*/*");
    EXPECT_EQ(headers.count("accept-encoding"), 0u);
    EXPECT_EQ(headers.count("cookie"), 0u);
  }
  EXPECT_EQ(requests[0]["conn"], requests[1]["conn"]) << "the second fetch reuses the pooled connection";
}

TEST_F(Fetch, OnlyWebSchemesAreFetched) {
  TestServer& server =
      plain({{"/to-ftp", {{"redirect", "ftp://127.0.0.1:1/file"}}}, {"/to-file", {{"redirect", "file:///etc/passwd"}}}},
            {{"body", "should not be asked"}});
  const std::string port = std::to_string(server.port());
  const std::vector<std::string> links{
      "ftp://127.0.0.1:" + port + "/x", "file:///etc/passwd", "gopher://127.0.0.1:" + port, "see http here", "http://",
      "http://127.0.0.1:99999/"};
  for (const std::string& url : links) {
    const std::string e = error_of(url);
    EXPECT_TRUE(e.starts_with(kNetworkPrefix)) << url << " -> " << e;
  }
  EXPECT_TRUE(server.requests().empty());
  for (const char* path : {"/to-ftp", "/to-file"}) {
    const std::string e = error_of(server.url(path));
    EXPECT_TRUE(e.starts_with(kNetworkPrefix)) << path << " -> " << e;
  }
  EXPECT_EQ(server.requests().size(), 2u) << "no request follows a redirect to another scheme";
  const std::string log = log_text();
  EXPECT_NE(log.find("http: sending GET to see http here\n"), std::string::npos);
  EXPECT_NE(log.find("http: request failed: "), std::string::npos);
}

TEST_F(Fetch, AddressPolicyIsAskedForNewAndPooledConnections) {
  TestServer& server = plain({{"/ok", {{"body", "x"}}}});
  std::vector<std::string> asked;
  std::mutex asked_mutex;
  const auto refuse_all = [&](const sockaddr* address, socklen_t) {
    char ip[INET6_ADDRSTRLEN] = {};
    const auto* v4 = reinterpret_cast<const sockaddr_in*>(address);
    inet_ntop(AF_INET, &v4->sin_addr, ip, sizeof ip);
    std::lock_guard lock(asked_mutex);
    asked.push_back(std::string(ip) + ":" + std::to_string(ntohs(v4->sin_port)));
    return false;
  };

  const std::string refusal = "Refused to connect to 127.0.0.1: its address 127.0.0.1 is local or private";
  auto refused = fetch(server.url("/ok"), {.origin = vorlane::Origin::phone, .allow_peer = refuse_all});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, refusal);
  EXPECT_FALSE(refused.error().refused_hop) << "no page was refused, a connection was";
  EXPECT_EQ(asked, std::vector<std::string>{"127.0.0.1:" + std::to_string(server.port())});
  EXPECT_TRUE(server.requests().empty());

  // A connection pooled by an unrestricted fetch must not let a refused peer through.
  ASSERT_TRUE(fetch(server.url("/ok")));
  auto pooled = fetch(server.url("/ok"), {.origin = vorlane::Origin::phone, .allow_peer = refuse_all});
  ASSERT_FALSE(pooled);
  EXPECT_EQ(pooled.error().text, refusal);
  EXPECT_EQ(server.requests().size(), 1u);

  auto allowed = fetch(server.url("/ok"), {.origin = vorlane::Origin::phone,
                                           .allow_peer = [](const sockaddr*, socklen_t) { return true; }});
  EXPECT_TRUE(allowed);
}

TEST_F(Fetch, AddressPolicyIsAskedOnEveryRedirect) {
  TestServer& target = other({{"/ok", {{"body", "x"}}}});
  const int refused_port = target.port();
  const auto refuse_target = [refused_port](const sockaddr* address, socklen_t) {
    return ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port) != refused_port;
  };
  vorlane::set_http_client_settings(settings({"elsewhere.example:" + std::to_string(refused_port) + ":127.0.0.1"}));
  TestServer& start = plain({{"/go", {{"redirect", target.url("/ok", "elsewhere.example")}}}});
  auto r = fetch(start.url("/go"), {.origin = vorlane::Origin::phone, .allow_peer = refuse_target});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, "Refused to connect to elsewhere.example: its address 127.0.0.1 is local or private")
      << "the refused hop, not the link, is named";
  EXPECT_EQ(start.requests().size(), 1u);
  EXPECT_TRUE(target.requests().empty());
}

TEST_F(Fetch, RedirectsThatUrlParsersReadApartAreRefused) {
  // Every Location here names evil.example to one reading and the portal to another.
  const std::vector<std::string> locations = {
      "http://portal.zra.org.zm:{port}\\@evil.example:{port}/ok",
      "http://portal.zra.org.zm:{port}%5C@evil.example:{port}/ok",
      "http://portal.zra.org.zm:{port}@evil.example:{port}/ok",
      "http://portal.zra.org.zm:{port}\t@evil.example:{port}/ok",
      "http://portal.zra.org.zm:{port}\r@evil.example:{port}/ok",
      "http:\\\\evil.example:{port}\\ok",
  };
  json routes = {{"/ok", {{"body", "forged"}}}};
  for (std::size_t i = 0; i < locations.size(); ++i) routes["/r" + std::to_string(i)] = {{"redirect", locations[i]}};
  TestServer& server = plain(routes);
  const std::string port = std::to_string(server.port());
  vorlane::set_http_client_settings(
      settings({"portal.zra.org.zm:" + port + ":127.0.0.1", "evil.example:" + port + ":127.0.0.1"}));
  for (std::size_t i = 0; i < locations.size(); ++i) {
    auto r = fetch(server.url("/r" + std::to_string(i), "portal.zra.org.zm"));
    ASSERT_FALSE(r) << locations[i];
    ASSERT_TRUE(r.error().refused_hop) << locations[i] << " -> " << r.error().text;
    EXPECT_EQ(r.error().refused_hop->find('\t'), std::string::npos) << "control characters are shown encoded";
  }
  for (const auto& request : server.requests()) EXPECT_NE(request["target"], "/ok");
}

TEST_F(Fetch, LinksUnderAnAddressPolicyGoDirectPastAProxy) {
  TestServer& proxy = other(json::object(), {{"body", "via proxy"}});
  TestServer& target = plain({{"/inv", {{"body", "direct"}}}});
  std::vector<int> asked_ports;
  const auto record = [&](const sockaddr* address, socklen_t) {
    asked_ports.push_back(ntohs(reinterpret_cast<const sockaddr_in*>(address)->sin_port));
    return true;
  };
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  auto r = fetch(target.url("/inv"), {.origin = vorlane::Origin::phone, .allow_peer = record});
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->html, "direct");
  EXPECT_EQ(asked_ports, std::vector<int>{target.port()}) << "the policy judged the target, not the proxy";
  EXPECT_TRUE(proxy.requests().empty());
}

TEST_F(Fetch, ProxyComesFromTheEnvironment) {
  TestServer& proxy = other(json::object(), {{"body", "via proxy"}});
  ::setenv("http_proxy", proxy.url("").c_str(), 1);
  auto r = fetch("http://portal.zra.org.zm:8080/inv?id=1");
  ::unsetenv("http_proxy");
  ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(r->html, "via proxy");
  ASSERT_EQ(proxy.requests().size(), 1u);
  EXPECT_EQ(proxy.requests()[0]["target"], "http://portal.zra.org.zm:8080/inv?id=1");
}

// The client fails longer URLs itself, with libcurl's text, before they are parsed: the
// limit must be libcurl's own.
TEST(UrlLimit, IsTheOneLibcurlApplies) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> easy(curl_easy_init(), curl_easy_cleanup);
  std::string url = "http://h/?";
  url.resize(platform::http::kMaxUrlBytes, 'a');
  EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()), CURLE_OK);
  url += 'a';
  EXPECT_EQ(curl_easy_setopt(easy.get(), CURLOPT_URL, url.c_str()), CURLE_BAD_FUNCTION_ARGUMENT);
}

// libcurl takes URLs of up to 8,000,000 bytes (the longest fail as "Out of memory"), and
// sends request heads of up to 1 MiB (a longer one fails so once connected). What counts
// is the serialised address, which may be longer or shorter than the link as given.
TEST_F(Fetch, LinksLongerThanLibcurlTakesAreNotRequested) {
  constexpr std::size_t kLimit = 8'000'000;
  TestServer server({});
  const std::string base = "http://127.0.0.1:" + std::to_string(server.port());
  const std::string refused = std::string(kNetworkPrefix) + "CURLOPT_URL: A libcurl function was given a bad argument";
  const std::string head_too_long = std::string(kNetworkPrefix) + "Out of memory";
  const std::string not_found = "ZRA's portal returned an unexpected error (HTTP 404 Not Found). Please try again.";
  const auto filled = [&](std::string head, char fill, std::size_t total) {
    return head + std::string(total - head.size(), fill);
  };
  std::string dot_segments = base;
  while (dot_segments.size() <= kLimit) dot_segments += "/seg/..";
  dot_segments += "/in";
  const struct {
    const char* what;
    std::string link;
    std::string expected;
    const char* target;  // the request the server saw, if any
  } cases[] = {
      {"query up to the limit", filled(base + "/?", 'a', kLimit), head_too_long, nullptr},
      {"query one past it", filled(base + "/?", 'a', kLimit + 1), refused, nullptr},
      {"path one past it", filled(base + "/", 'p', kLimit + 1), refused, nullptr},
      {"fragment just under the limit, not sent", filled(base + "/#", 'f', kLimit - 1), not_found, "/"},
      {"fragment one past it", filled(base + "/#", 'f', kLimit + 1), refused, nullptr},
      {"spaces that encoding takes past it", filled(base + "/? ", 'a', kLimit - 1), refused, nullptr},
      {"tabs and newlines removed down to it", filled(base + "/?\t\n\r\t", 'a', kLimit + 4), head_too_long, nullptr},
      {"dot segments removed", dot_segments, not_found, "/in"},
      {"a link that does not parse", filled("http://exa mple.com/?", 'a', kLimit + 1),
       std::string(kNetworkPrefix) + "builder error: invalid character in host `exa mple.com`", nullptr},
  };
  test_support::StdoutRecords records;
  std::size_t requests = 0;
  for (const auto& c : cases) {
    EXPECT_EQ(error_of(c.link), c.expected) << c.what;
    const auto seen = server.requests();
    if (c.target != nullptr) ++requests;
    ASSERT_EQ(seen.size(), requests) << c.what;
    if (c.target != nullptr) {
      EXPECT_EQ(seen.back()["target"], c.target) << c.what;
    }
  }
  // A refused link is logged in full, in the lines of any failed request.
  const std::string& link = cases[1].link;
  const std::vector<std::string> lines = records.of("vorlane_lib::utils::http");
  ASSERT_GE(lines.size(), 4u);
  // Compared whole, printed short: the lines are megabytes long.
  EXPECT_TRUE(lines[2] == "[INFO] http: sending GET to " + link) << lines[2].substr(0, 100);
  EXPECT_TRUE(lines[3] ==
              "[ERROR] http: request failed: error sending request for url (" + link +
                  "): Failed initialization (curl error 2): CURLOPT_URL: A libcurl function was given a bad argument")
      << lines[3].substr(0, 100);
}

// Accepts connections on loopback, counts them and never answers.
class SilentListener {
 public:
  SilentListener() {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(fd_, 1024) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("cannot listen on loopback");
    }
    port_ = ntohs(address.sin_port);
    accepting_ = std::thread([this] { accept_all(); });
  }
  ~SilentListener() {
    ::shutdown(fd_, SHUT_RDWR);  // ends the blocked accept
    accepting_.join();
    ::close(fd_);
    for (int c : accepted_) ::close(c);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  std::size_t count() {
    std::lock_guard lock(mutex_);
    return accepted_.size();
  }
  bool wait_for(std::size_t n, std::chrono::seconds patience) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, patience, [&] { return accepted_.size() >= n; });
  }

 private:
  void accept_all() {
    for (;;) {
      const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) return;
      std::lock_guard lock(mutex_);
      accepted_.push_back(c);
      changed_.notify_all();
    }
  }

  int fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int port_ = 0;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<int> accepted_;
  std::thread accepting_;
};

// A link from another device that holds its connection until the runtime ends.
asio::awaitable<void> stall(asio::io_context& io, std::string url) {
  platform::http::Request request;
  request.url = std::make_shared<const std::string>(std::move(url));
  request.pool = platform::http::Pool::others;
  request.total_timeout = std::chrono::milliseconds(0);
  auto pending = platform::http::get(io, std::move(request));
  co_await std::move(pending);
}

TEST_F(Fetch, LinksFromOtherDevicesNeverTakeTheUserConnections) {
  constexpr std::size_t kOthersPool = 256;
  TestServer& server = plain({{"/ok", {{"body", "mine"}}}});
  SilentListener silent;
  for (std::size_t i = 0; i < kOthersPool; ++i) runtime_.spawn(stall(runtime_.io(), silent.url()));
  ASSERT_TRUE(silent.wait_for(kOthersPool, std::chrono::seconds(60))) << silent.count() << " connected";

  constexpr auto kTotal = std::chrono::milliseconds(3000);
  vorlane::ClientSettings s = settings();
  s.total_timeout = kTotal;
  vorlane::set_http_client_settings(s);
  const auto started = std::chrono::steady_clock::now();
  std::promise<FetchResult> link;
  auto link_result = link.get_future();
  const FetchOptions from_a_phone{.origin = vorlane::Origin::phone,
                                  .allow_peer = [](const sockaddr*, socklen_t) { return true; }};
  runtime_.spawn(fetch_into(runtime_, silent.url(), from_a_phone, &link));

  auto mine = fetch(server.url("/ok"));
  ASSERT_TRUE(mine) << mine.error().text;
  EXPECT_EQ(mine->html, "mine");

  // The link waited for a connection all along; its total time counts from the call.
  ASSERT_EQ(link_result.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  const auto took = std::chrono::steady_clock::now() - started;
  auto r = link_result.get();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text, vorlane::http_texts::kTimedOut);
  EXPECT_GE(took, kTotal);
  EXPECT_LT(took, kTotal + std::chrono::seconds(20));
  EXPECT_EQ(silent.count(), kOthersPool) << "the queued link got a connection";
}

asio::awaitable<void> race_with_timer(core::Runtime& runtime, std::string url, std::promise<bool>* fetch_won) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(runtime.executor(), std::chrono::milliseconds(200));
  auto fetch = vorlane::fetch_html(runtime, std::make_shared<const std::string>(std::move(url)), FetchOptions{});
  auto wait = timer.async_wait(asio::use_awaitable);
  auto race = std::move(fetch) || std::move(wait);
  auto winner = co_await std::move(race);
  fetch_won->set_value(winner.index() == 0);
}

TEST_F(Fetch, DroppedFetchIsSilentAndFreesTheClient) {
  TestServer& server = plain({{"/slow", {{"stall_before_head", 30}}}, {"/ok", {{"body", "x"}}}});
  std::promise<bool> fetch_won;
  auto done = fetch_won.get_future();
  runtime_.spawn(race_with_timer(runtime_, server.url("/slow"), &fetch_won));
  EXPECT_FALSE(done.get());
  EXPECT_TRUE(fetch(server.url("/ok")));
  EXPECT_EQ(log_text().find("request failed"), std::string::npos) << log_text();
}

TEST_F(Fetch, ParallelFetchesShareTheClient) {
  TestServer& server = plain({{"/ok", {{"body", "parallel"}}}});
  std::vector<std::promise<FetchResult>> results(12);
  for (auto& r : results) runtime_.spawn(fetch_into(runtime_, server.url("/ok"), {}, &r));
  for (auto& r : results) {
    auto page = r.get_future().get();
    ASSERT_TRUE(page) << page.error().text;
    EXPECT_EQ(page->html, "parallel");
  }
}

}  // namespace
