// fetch_and_parse_invoice through the dispatcher against a loopback portal: replies,
// progress lines, the link as source_url, and the final-address test.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <thread>

#include <nlohmann/json.hpp>

#include "app/calls/dispatcher.h"
#include "app/portal/fetch_texts.h"
#include "app/portal/invoice_fetch.h"
#include "app/portal/page_parser.h"
#include "app/records/invoice.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "tests/support/free_port.h"
#include "tests/support/hostile_redirects.h"
#include "tests/support/page_fixture.h"
#include "tests/support/test_server.h"

namespace {

using nlohmann::json;
using test_support::TestServer;

using test_support::page_fixture;

// What the responder received: ok tells a resolve from a reject, and json holds the payload text.
struct Reply {
  bool ok;
  std::string json;
};

// Turns the single answer of a call into a future. A second resolve or reject would make
// std::promise throw, because its value can be set only once.
class PromisedReply final : public core::Responder {
 public:
  std::future<Reply> future() { return promise_.get_future(); }
  void resolve(std::string value_json) override { promise_.set_value({true, std::move(value_json)}); }
  void reject(std::string error_json) override { promise_.set_value({false, std::move(error_json)}); }

 private:
  std::promise<Reply> promise_;
};

class InvoiceCommand : public ::testing::Test {
 protected:
  // Clears the proxy variables so requests go straight to the loopback server and not to a proxy
  // from the environment. Logging is set up with no file.
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
    core::log::init({std::nullopt, false});
    // Routes of the loopback server. The failures test expects the /elsewhere refusal to quote the
    // server's own port, so {port} in a redirect target stands for it.
    json routes = {
        {"/invoice", {{"body", page_fixture("complete_invoice.html")}}},
        {"/qr-link", {{"redirect", "/invoice"}}},
        {"/plain", {{"body", "<html><body><p>Nothing here</p></body></html>"}}},
        {"/error", {{"body", page_fixture("error_page.html")}}},
        {"/busy", {{"status", 503}}},
        {"/elsewhere", {{"redirect", "http://evil.example:{port}/invoice"}}},
    };
    // Adds the routes used by the tests of addresses that read two ways.
    routes.update(hostile::routes());
    server_ = std::make_unique<TestServer>(TestServer::Options{.routes = routes});
    vorlane::ClientSettings settings;
    // Generous: the machine may be busy; no case here is about a time-out.
    settings.connect_timeout = std::chrono::milliseconds(30000);
    settings.total_timeout = std::chrono::milliseconds(60000);
    // The resolve table lets the portal host in the URLs below reach the loopback server on its
    // port. Client settings apply to the whole process, and the HTTPS test replaces and then
    // restores them.
    settings.resolve = hostile::resolve(server_->port());
    vorlane::set_http_client_settings(settings);
  }
  static void TearDownTestSuite() {
    server_.reset();
    // Resets logging to its default configuration.
    core::log::init({});
  }

  // A URL on the loopback server whose host is the portal's name.
  static std::string portal(const std::string& path) { return server_->url(path, "portal.zra.org.zm"); }

  // Runs the command; `stdout_text` receives what it printed.
  Reply call(const std::string& url, std::string* stdout_text) {
    // dispatch_command returns as soon as it takes the call. The answer arrives later through the
    // responder, and reply.get() blocks until then.
    auto responder = std::make_shared<PromisedReply>();
    auto reply = responder->future();
    core::Call c{"fetch_and_parse_invoice", core::Payload(json{{"url", url}}), "main", responder};
    vorlane::CommandContext ctx{nullptr, nullptr, &runtime_};
    // Stdout is captured across the whole call, including the wait. Progress lines printed while
    // the reply is pending are therefore part of `stdout_text`.
    testing::internal::CaptureStdout();
    EXPECT_TRUE(vorlane::dispatch_command(std::move(c), ctx));
    Reply r = reply.get();
    *stdout_text = testing::internal::GetCapturedStdout();
    return r;
  }

  static inline std::unique_ptr<TestServer> server_;
  core::Runtime runtime_{2, 4};
};

// The redirect from /qr-link to /invoice is followed, but source_url stays the link as given. The
// expected invoice is parsed from the same fixture with that link as its source.
TEST_F(InvoiceCommand, RedirectedLinkIsParsedWithTheLinkAsSource) {
  const std::string link = portal("/qr-link");
  std::string out;
  const Reply reply = call(link, &out);
  ASSERT_TRUE(reply.ok) << reply.json;

  auto expected = vorlane::parse_invoice_html(page_fixture("complete_invoice.html"), link);
  ASSERT_TRUE(expected);
  // Guards against a fixture that parses to empty fields, which would make the comparison below
  // prove nothing.
  ASSERT_FALSE(expected->company_name.empty());
  EXPECT_EQ(reply.json, vorlane::invoice_to_json(*expected));
  EXPECT_EQ(json::parse(reply.json)["source_url"], link);
  // Exactly three progress lines: the call with its URL, the size of the fetched page in bytes,
  // and the parsed company and total.
  EXPECT_EQ(out, "[vorlane] fetch_and_parse_invoice called with url: " + link + "\n" +
                     "[vorlane] fetched HTML: " + std::to_string(page_fixture("complete_invoice.html").size()) +
                     " bytes\n" + "[vorlane] parsed invoice: company=" + expected->company_name +
                     ", total=" + expected->total + "\n");
}

// A page with no invoice on it still resolves. Every field is empty except source_url.
TEST_F(InvoiceCommand, PageWithoutInvoiceGivesEmptyFields) {
  const std::string link = portal("/plain");
  std::string out;
  const Reply reply = call(link, &out);
  ASSERT_TRUE(reply.ok) << reply.json;
  vorlane::InvoiceData empty;
  empty.source_url = link;
  EXPECT_EQ(reply.json, vorlane::invoice_to_json(empty));
  EXPECT_NE(out.find("[vorlane] parsed invoice: company=, total=\n"), std::string::npos) << out;
}

TEST_F(InvoiceCommand, Failures) {
  // A port with no listener, for the case where the portal cannot be reached.
  const int closed_port = test_support::free_port();
  // /elsewhere redirects to this address, and the refusal quotes it as the final one.
  const std::string evil_final = "http://evil.example:" + std::to_string(server_->port()) + "/invoice";
  // Each case has its expected error text and its count of progress lines. Only the error page
  // gets past the fetch, so it alone prints a second line before parsing fails.
  const struct {
    std::string url;
    std::string error;
    int progress_lines;
  } cases[] = {
      {portal("/busy"),
       "Network error: ZRA's portal is experiencing server issues (error 503 Service Unavailable). Please try again "
       "later.",
       1},
      {"http://portal.zra.org.zm:" + std::to_string(closed_port) + "/",
       "Network error: " + std::string(vorlane::http_texts::kCouldNotReach), 1},
      // Refused at the page's head: nothing was fetched.
      {portal("/elsewhere"), "Network error: URL does not resolve to a valid ZRA domain (final: " + evil_final + ")",
       1},
      {server_->url("/invoice"),
       "Network error: URL does not resolve to a valid ZRA domain (final: " + server_->url("/invoice") + ")", 1},
      {portal("/error"),
       "Failed to parse invoice HTML: ZRA's portal is temporarily unavailable (server error). Please wait a few "
       "minutes and try again.",
       2},
  };
  for (const auto& c : cases) {
    std::string out;
    const Reply reply = call(c.url, &out);
    EXPECT_FALSE(reply.ok) << c.url;
    EXPECT_EQ(reply.json, json(c.error).dump()) << c.url;
    // Every progress line ends in a newline, so counting newlines counts the lines.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), c.progress_lines) << c.url << "\n" << out;
  }
}

// One reading of the final address for the fetch and the domain test: whatever names the
// portal to one URL parser and another host to libcurl is refused, and nothing is parsed.
TEST_F(InvoiceCommand, AddressesReadTwoWaysAreRefused) {
  // Each row yields a link whose final address the domain test must refuse. The refusal quotes the
  // row's final address with the test port filled in. No "parsed invoice" line shows that the
  // parse never ran.
  const auto rows = hostile::rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string link = hostile::link(rows[i], i, server_->port());
    std::string out;
    const Reply reply = call(link, &out);
    EXPECT_FALSE(reply.ok) << link;
    EXPECT_EQ(reply.json, json("Network error: URL does not resolve to a valid ZRA domain (final: " +
                               hostile::with_port(rows[i].final_url, server_->port()) + ")")
                              .dump())
        << link;
    EXPECT_EQ(out.find("parsed invoice"), std::string::npos) << link << "\n" << out;
  }
}

TEST_F(InvoiceCommand, AddressesReadTwoWaysAreRefusedOverHttps) {
  // mkdtemp fills in the XXXXXX of a writable buffer in place. The directory holds the TLS
  // server's files, including the CA file trusted below.
  char dir[] = "/tmp/vorlane_invoice_tls_XXXXXX";
  ASSERT_NE(::mkdtemp(dir), nullptr);
  {
    // The scope stops the TLS server before its directory is removed.
    TestServer tls({.routes = hostile::routes(), .tls_dir = dir});
    vorlane::ClientSettings settings;
    settings.resolve = hostile::resolve(tls.port());
    // Trusting the server's CA lets the TLS handshake succeed, so the refusal can come only from
    // the address test.
    settings.ca_file = tls.ca_file();
    vorlane::set_http_client_settings(settings);
    const std::string port = std::to_string(tls.port());
    std::string out;
    const Reply reply = call("https://portal.zra.org.zm:" + port + "/hostile/0", &out);
    // The expected final address keeps the backslash before the @, which is what lets the two
    // readings disagree on the host.
    EXPECT_EQ(reply.json, json("Network error: URL does not resolve to a valid ZRA domain (final: "
                               "http://portal.zra.org.zm:" +
                               port + "\\@evil.example:" + port + "/forged)")
                              .dump());
    // Every request the TLS server saw was for the link itself; a request for /forged would mean
    // the refused address was fetched.
    for (const auto& r : tls.requests()) EXPECT_EQ(r["target"], "/hostile/0") << "the forged page was fetched";
  }
  std::filesystem::remove_all(dir);
  // Points the client back at the suite's loopback server.
  vorlane::ClientSettings settings;
  settings.resolve = hostile::resolve(server_->port());
  vorlane::set_http_client_settings(settings);
}

// The fetch holds no pool thread and the parse holds no worker: with the only pool thread
// taken, the page still arrives and the single worker still runs other tasks, while the
// reply waits for the pool.
TEST_F(InvoiceCommand, ThePageIsParsedOnTheBlockingPool) {
  // The process id in the name keeps concurrent test runs from sharing a log file.
  const auto log_file =
      std::filesystem::temp_directory_path() / ("vorlane_invoice_" + std::to_string(::getpid()) + ".log");
  // The fetch's progress is detected through the log, so logging goes to this file for the test.
  core::log::init({log_file, false});
  const auto logged = [&](std::string_view text) {
    return test_support::read_file(log_file).find(text) != std::string::npos;
  };
  // One worker and one blocking-pool thread, so a single held task can take the whole pool.
  core::Runtime narrow{1, 1};
  std::promise<void> gate, taken;
  auto open = gate.get_future().share();
  // This task takes the only pool thread with a blocking call. It reports through `taken`, then
  // blocks until the gate opens.
  narrow.spawn(
      [](core::Runtime& rt, std::shared_future<void> open, std::promise<void>& taken) -> boost::asio::awaitable<void> {
        auto hold = [open, &taken] {
          taken.set_value();
          open.wait();
        };
        auto holding = rt.blocking(hold);
        co_await std::move(holding);
      }(narrow, open, taken));
  // Dispatches only after the pool thread is known to be held.
  taken.get_future().wait();

  auto responder = std::make_shared<PromisedReply>();
  auto reply = responder->future();
  core::Call c{"fetch_and_parse_invoice", core::Payload(json{{"url", portal("/invoice")}}), "main", responder};
  ASSERT_TRUE(vorlane::dispatch_command(std::move(c), vorlane::CommandContext{nullptr, nullptr, &narrow}));
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Polls the log for up to 60 seconds. "http: received " shows that the fetch completed while the
  // pool was still held.
  while (!logged("http: received ") && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(logged("http: received ")) << "the fetch waited for a pool thread";
  // If this task runs, the single worker is not held by the pending command.
  std::promise<void> probe;
  narrow.spawn([](std::promise<void>& p) -> boost::asio::awaitable<void> {
    p.set_value();
    co_return;
  }(probe));
  ASSERT_EQ(probe.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the worker is held";
  // The reply must still be pending, because the parse needs the pool thread, which is still held.
  EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "parsed while the pool was taken";
  // Opens the gate and frees the pool thread; the parse then runs and the reply resolves.
  gate.set_value();
  EXPECT_TRUE(reply.get().ok);
  // Logging returns to having no file before the file is removed.
  core::log::init({std::nullopt, false});
  std::filesystem::remove(log_file);
}

}  // namespace
