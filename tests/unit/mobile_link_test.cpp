// The link task against a loopback portal: each outcome gives its log line, leaves the
// in-flight set and emits exactly one result event whose url is the link as sent.
#include "tests/unit/mobile_support.h"

#include "src/lib/json_writer.h"
#include "src/models/invoice.h"
#include "src/utils/http.h"
#include "src/websocket/link_task.h"
#include "tests/integration/test_server.h"

namespace {

using namespace mobile_test;

// Reads the whole fixture page from the source tree's tests/fixtures/pages into a string; a
// missing file gives an empty string, not an error.
std::string fixture(const std::string& name) {
  std::ifstream in(std::string(VORLANE_SOURCE_DIR) + "/tests/fixtures/pages/" + name);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class LinkTask : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    portal_ = new test_support::TestServer({.routes = {
        {"/inv", {{"body", fixture("complete_invoice.html")}}},
        {"/blank", {{"body", "<html><body><p>Nothing here</p></body></html>"}}},
        {"/error", {{"body", fixture("error_page.html")}}},
        {"/down", {{"status", 500}}},
        {"/away", {{"redirect", "http://127.0.0.1:{port}/inv"}}},
        {"/back", {{"redirect", "http://portal.zra.org.zm:{port}/inv"}}},
    }});
    vorlane::ClientSettings settings;
    settings.connect_timeout = 5s;
    settings.total_timeout = 10s;
    settings.resolve = {"portal.zra.org.zm:" + std::to_string(portal_->port()) + ":127.0.0.1"};
    vorlane::set_http_client_settings(settings);
  }
  // Restores the default client settings before the server goes away, so the host mapping does not
  // outlive the suite.
  static void TearDownTestSuite() {
    vorlane::set_http_client_settings({});
    delete portal_;
  }

  // Builds a link that names the portal host and goes through the mapping above;
  // portal_->url(path) alone gives a link on 127.0.0.1.
  std::string portal(const std::string& path) { return portal_->url(path, "portal.zra.org.zm"); }

  // Runs one link task to its end; the set holds the link as the connection left it.
  Event run(const std::string& url, vorlane::LoopbackPeers loopback = vorlane::LoopbackPeers::allowed) {
    // The set starts with the link and one unrelated URL. Only the unrelated one may be left
    // afterwards, which shows the task removed exactly its own link.
    auto in_flight = std::make_shared<vorlane::InFlightUrls>();
    const vorlane::LinkText link = link_text(url);
    in_flight->urls = {link, link_text("https://other.example/")};
    // Events are counted from here, so events from earlier runs in the same test are left out.
    const std::size_t before = app.events().size();
    runtime.spawn(vorlane::websocket::process_mobile_url(
        vorlane::LinkJob{&app, &runtime, vorlane::PeerPolicy(loopback), link, in_flight}));
    // A failed wait is recorded but does not stop the run; the count check below then reports what
    // arrived.
    EXPECT_TRUE(app.wait_for_total(before + 1));
    // Let a second, wrong event show itself before counting.
    std::this_thread::sleep_for(50ms);
    const auto events = app.events();
    EXPECT_EQ(events.size(), before + 1) << url;
    EXPECT_EQ(texts(*in_flight), (std::vector<std::string>{"https://other.example/"}));
    // The newest event is the one this run emitted.
    return events.back();
  }

  // Expects an error event whose payload starts with the url key and carries the link verbatim,
  // then returns its error text.
  std::string error_of(const std::string& url, vorlane::LoopbackPeers loopback = vorlane::LoopbackPeers::allowed) {
    const Event e = run(url, loopback);
    EXPECT_EQ(e.name, "mobile:invoice-error");
    const auto json = nlohmann::json::parse(e.payload);
    // find returning 0 means url is the payload's first key.
    EXPECT_EQ(e.payload.find("{\"url\":"), 0u);
    EXPECT_EQ(json["url"], url);
    return json["error"].get<std::string>();
  }

  static test_support::TestServer* portal_;
  LogFile log;
  shell::Runtime runtime{2, 2};
  RecordingApp app;
};

// Null until SetUpTestSuite creates the server.
test_support::TestServer* LinkTask::portal_ = nullptr;

TEST_F(LinkTask, ParsedInvoiceCarriesTheLinkAsSent) {
  for (const std::string path : {"/inv", "/back"}) {
    const std::string url = path == "/inv" ? portal(path) : portal_->url("/back");  // /back: via 127.0.0.1
    const Event e = run(url);
    ASSERT_EQ(e.name, "mobile:invoice-received") << e.payload;
    const auto json = nlohmann::json::parse(e.payload);
    EXPECT_EQ(e.payload.find("{\"url\":"), 0u);
    EXPECT_EQ(json["url"], url);
    EXPECT_EQ(json["invoice"]["source_url"], url);
    EXPECT_EQ(json["invoice"]["invoice_number"], "INV-2026-0042");
    EXPECT_EQ(json["invoice"].size(), 19u);
  }
  // One log line per loop pass, hence two.
  EXPECT_EQ(log.occurrences("[vorlane_lib::websocket][INFO] Mobile invoice parsed: Kafue & Sons Trading Ltd - INV-2026-0042\n"), 2u);
}

TEST_F(LinkTask, PageWithoutInvoiceGivesEmptyFields) {
  const std::string url = portal("/blank");
  const Event e = run(url);
  ASSERT_EQ(e.name, "mobile:invoice-received");
  vorlane::InvoiceData empty;
  empty.source_url = url;
  // Compared byte for byte with a default InvoiceData that has only source_url set: an empty page
  // gives empty fields in the same serialization.
  EXPECT_EQ(e.payload, "{\"url\":" + vorlane::json_string(url) + ",\"invoice\":" + vorlane::invoice_to_json(empty) + "}");
  // An empty name and an empty invoice number leave two spaces before the dash.
  EXPECT_TRUE(log.wait_for("[INFO] Mobile invoice parsed:  - \n"));
}

TEST_F(LinkTask, FailuresGiveTheirTextsAndLogLines) {
  EXPECT_EQ(error_of(portal("/error")),
            "ZRA's portal is temporarily unavailable (server error). Please wait a few minutes and try again.");
  EXPECT_TRUE(log.wait_for("[ERROR] Mobile invoice parse error: ZRA's portal is temporarily unavailable"));

  EXPECT_EQ(error_of(portal("/down")),
            "ZRA's portal is experiencing server issues (error 500 Internal Server Error). Please try again later.");
  EXPECT_TRUE(log.wait_for("[ERROR] Mobile invoice fetch error: ZRA's portal is experiencing server issues"));

  // Only the prefix is fixed here; the rest of the text is not checked.
  EXPECT_TRUE(error_of("ftp://portal.zra.org.zm/x").starts_with("Network error contacting ZRA: "));

  // A portal link redirected to another host: fetched, then rejected with the final URL.
  const std::string final_url = "http://127.0.0.1:" + std::to_string(portal_->port()) + "/inv";
  EXPECT_EQ(error_of(portal("/away")), "URL does not resolve to a valid ZRA domain (final: " + final_url + ")");
  EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][WARN] Mobile URL domain rejected: final_url=" + final_url + "\n"));
}

TEST_F(LinkTask, LinksMayNotReachLocalAddresses) {
  // Request count taken before the refused links, to compare at the end.
  const std::size_t requests = portal_->requests().size();
  for (const std::string url : {portal("/inv"), portal_->url("/back")}) {
    EXPECT_EQ(error_of(url, vorlane::LoopbackPeers::refused),
              "URL does not resolve to a valid ZRA domain (final: " + url + ")");
    EXPECT_TRUE(log.wait_for("[WARN] Mobile URL domain rejected: final_url=" + url + "\n"));
  }
  // Refused before any request was sent.
  EXPECT_EQ(portal_->requests().size(), requests);
}

}  // namespace
