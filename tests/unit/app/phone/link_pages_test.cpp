// What a phone's links read: pages from outside the portal are never read, the pages of all
// links together stay within one byte budget while an ordinary invoice still comes through,
// and a message of several links on lines of their own is one link that fails at the fetch.
#include "tests/support/mobile_support.h"

#include <fstream>
#include <string>

#include "app/portal/invoice_fetch.h"
#include "tests/support/page_fixture.h"
#include "tests/support/test_server.h"

namespace {

using namespace mobile_test;

constexpr std::uint64_t kMiB = 1 << 20;

// A field of /proc/self/status in bytes: VmRSS now, VmHWM its peak since reset_peak().
std::uint64_t memory(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field)) return std::stoull(line.substr(field.size() + 1)) * 1024;
  }
  return 0;
}

void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

class LinkPages : public MobileFixture {
 protected:
  LinkPages() {
    portal_ = std::make_unique<test_support::TestServer>(test_support::TestServer::Options{
        .routes = {{"/big", {{"body", " "}, {"repeat", 64 * kMiB}}},
                   {"/inv", {{"body", test_support::page_fixture("complete_invoice.html")}}}}});
    vorlane::ClientSettings settings;
    settings.total_timeout = 120s;
    settings.resolve = {"portal.zra.org.zm:" + std::to_string(portal_->port()) + ":127.0.0.1"};
    vorlane::set_http_client_settings(settings);
    state.options().peer_policy = vorlane::PeerPolicy(vorlane::LoopbackPeers::allowed);
  }
  ~LinkPages() override { vorlane::set_http_client_settings({}); }

  std::string link(const std::string& host, const std::string& path) { return portal_->url(path, host); }

  // The result events of links that hold `mark`, once there are `count` of them.
  std::vector<Event> results(const std::string& mark, std::size_t count) {
    std::vector<Event> out;
    const auto until = std::chrono::steady_clock::now() + 3 * kPatience;
    while (std::chrono::steady_clock::now() < until) {
      out.clear();
      for (auto& e : app.events()) {
        if ((e.name == "mobile:invoice-received" || e.name == "mobile:invoice-error") &&
            e.payload.find(mark) != std::string::npos)
          out.push_back(std::move(e));
      }
      if (out.size() >= count) break;
      std::this_thread::sleep_for(20ms);
    }
    return out;
  }

  std::unique_ptr<test_support::TestServer> portal_;
};

// 64 links in flight to pages of 64 MiB, the most a body may hold, then an invoice from a
// phone of its own. Outside the domain nothing is read; under a portal name the pages read
// together stay within the budget, and each link ends as a page or as too large.
TEST_F(LinkPages, LargePagesStayWithinTheBudget) {
  start_and_wait();
  constexpr int kPhones = 8, kEach = 8;
  const std::uint64_t budget = vorlane::ClientSettings{}.others_body_budget;
  // What else the links hold: a small body each that always passes, transfer buffers, events.
  constexpr std::uint64_t kSlack = 64 * kMiB;
  const std::string too_large =
      "Failed to read response body: the response bodies being read together passed their limit of 256 MiB";
  const struct {
    const char* host;
    std::uint64_t bound;
  } cases[] = {
      {"127.0.0.1", kSlack},
      {"portal.zra.org.zm", budget + kSlack},
  };
  std::vector<std::unique_ptr<Phone>> phones;
  for (int p = 0; p <= kPhones; ++p) phones.push_back(std::make_unique<Phone>(port()));
  for (const auto& c : cases) {
    const std::string mark = std::string("case=") + c.host;
    reset_peak();
    const std::uint64_t before = memory("VmRSS:");
    for (int p = 0; p < kPhones; ++p) {
      for (int i = 0; i < kEach; ++i)
        phones[p]->send(link(c.host, "/big?" + mark + "&p=" + std::to_string(p) + "&i=" + std::to_string(i)));
    }
    const std::string invoice = link("portal.zra.org.zm", "/inv?" + mark);
    phones[kPhones]->send(invoice);
    const std::vector<Event> ended = results(mark, kPhones * kEach + 1);
    const std::uint64_t grown = memory("VmHWM:") - before;
    ASSERT_EQ(ended.size(), std::size_t{kPhones * kEach + 1}) << c.host;
    EXPECT_LT(grown, c.bound) << c.host << ": grew by " << grown / kMiB << " MiB";

    for (const Event& e : ended) {
      const auto payload = nlohmann::json::parse(e.payload);
      const std::string url = payload["url"];
      if (url == invoice) {
        EXPECT_EQ(e.name, "mobile:invoice-received") << e.payload;
        EXPECT_EQ(payload["invoice"]["invoice_number"], "INV-2026-0042") << c.host;
      } else if (std::string_view(c.host) == "127.0.0.1") {
        EXPECT_EQ(payload["error"], "URL does not resolve to a valid ZRA domain (final: " + url + ")");
      } else if (e.name == "mobile:invoice-error") {
        EXPECT_EQ(payload["error"], too_large);
      }
    }
  }
}

// Links sent one per line are one link text: it is announced once and fails at the fetch,
// and no address made of the lines together is requested.
TEST_F(LinkPages, LinesOfLinksInOneMessageFailAtTheFetch) {
  start_and_wait();
  Phone phone(port());
  std::string message;
  for (int i = 0; i < 10; ++i) message += link("portal.zra.org.zm", "/inv?m=" + std::to_string(i)) + "\n";
  phone.send(message);
  const std::string sent = message.substr(0, message.size() - 1);  // trimmed
  ASSERT_TRUE(app.wait_for("mobile:invoice-error"));
  EXPECT_EQ(
      nlohmann::json::parse(app.named("mobile:invoice-error")[0].payload),
      nlohmann::json(
          {{"url", sent}, {"error", "Network error contacting ZRA: Failed to parse the link: it holds a line break"}}));
  ASSERT_EQ(app.named("mobile:invoice-processing").size(), 1u);
  EXPECT_TRUE(app.named("mobile:invoice-received").empty());
  EXPECT_TRUE(portal_->requests().empty());
  EXPECT_TRUE(
      log.wait_for("[ERROR] Mobile invoice fetch error: Network error contacting ZRA: Failed to parse the link"));
}

}  // namespace
