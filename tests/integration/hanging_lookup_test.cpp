// Fetches while a name lookup hangs: run inside tests/support/in-hanging-resolver, whose
// name server never answers. A lookup that will not end must not hold up any other fetch,
// and the fetch waiting on it ends at its connect time-out or when it is dropped.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "app/portal/fetch_texts.h"
#include "app/portal/invoice_fetch.h"
#include "core/runtime/runtime.h"
#include "tests/support/test_server.h"

namespace {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;
using FetchResult = core::Result<vorlane::FetchedPage, vorlane::FetchError>;

struct Answer {
  FetchResult result;
  Clock::time_point at;  // when the fetch answered
};
using test_support::TestServer;

// The name server holds every lookup for 25 s; "at once" is anything well below that.
constexpr auto kConnectTimeout = std::chrono::seconds(3);
constexpr auto kAtOnce = std::chrono::seconds(5);
constexpr auto kPatience = std::chrono::seconds(60);  // a broken build fails instead of hanging

std::shared_ptr<const std::string> link(std::string url) { return std::make_shared<const std::string>(std::move(url)); }

asio::awaitable<void> fetch_into(core::Runtime& runtime, std::string url, std::shared_ptr<std::promise<Answer>> out) {
  auto fetch = vorlane::fetch_html(runtime, link(std::move(url)));
  FetchResult result = co_await std::move(fetch);
  out->set_value(Answer{std::move(result), Clock::now()});
}

// Drops the fetch after `after`; `out` is set once the drop has gone through.
asio::awaitable<void> drop_after(core::Runtime& runtime, std::string url, std::chrono::milliseconds after,
                                 std::shared_ptr<std::promise<bool>> fetch_won) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(runtime.executor(), after);
  auto fetch = vorlane::fetch_html(runtime, link(std::move(url)));
  auto wait = timer.async_wait(asio::use_awaitable);
  auto race = std::move(fetch) || std::move(wait);
  auto winner = co_await std::move(race);
  fetch_won->set_value(winner.index() == 0);
}

class HangingLookup : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    for (const char* name : {"http_proxy", "https_proxy", "all_proxy", "HTTP_PROXY", "HTTPS_PROXY", "ALL_PROXY"}) {
      ::unsetenv(name);
    }
  }

  void SetUp() override {
    vorlane::ClientSettings s;
    s.connect_timeout = kConnectTimeout;
    s.total_timeout = std::chrono::seconds(20);
    vorlane::set_http_client_settings(s);
  }

  // Starts a fetch; the future holds its answer.
  std::future<Answer> start(std::string url) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    runtime_.spawn(fetch_into(runtime_, std::move(url), std::move(promise)));
    return future;
  }

  // The result and how long it took from `since`; nothing past kPatience.
  static std::optional<std::pair<FetchResult, Clock::duration>> await(std::future<Answer>& f, Clock::time_point since) {
    if (f.wait_for(kPatience) != std::future_status::ready) return std::nullopt;
    Answer answer = f.get();
    return std::make_pair(std::move(answer.result), answer.at - since);
  }

  TestServer page_{{.routes = {{"/", {{"body", "<p>here</p>"}}}}}};
  core::Runtime runtime_{2, 4};
};

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

TEST_F(HangingLookup, EndsAtTheConnectTimeoutWhileOtherFetchesAnswer) {
  const auto started = Clock::now();
  auto hanging = start("http://portal.zra.org.zm:" + std::to_string(page_.port()) + "/");
  // Past the hanging fetch's connect time-out, while its lookup goes on.
  std::this_thread::sleep_for(kConnectTimeout + std::chrono::seconds(1));
  const auto other_started = Clock::now();
  auto other = start(page_.url("/"));

  auto other_answer = await(other, other_started);
  ASSERT_TRUE(other_answer) << "no answer";
  auto& [other_result, other_took] = *other_answer;
  ASSERT_TRUE(other_result) << other_result.error().text;
  EXPECT_EQ(other_result->html, "<p>here</p>");
  EXPECT_LT(other_took, kAtOnce) << seconds(other_took) << " s";

  auto hang_answer = await(hanging, started);
  ASSERT_TRUE(hang_answer) << "no answer";
  auto& [hang_result, hang_took] = *hang_answer;
  ASSERT_FALSE(hang_result);
  EXPECT_EQ(hang_result.error().text, vorlane::http_texts::kCouldNotReach);
  EXPECT_GE(hang_took, kConnectTimeout);
  EXPECT_LT(hang_took, kConnectTimeout + kAtOnce) << seconds(hang_took) << " s";
}

TEST_F(HangingLookup, DroppedFetchReturnsAtTheDrop) {
  const auto started = Clock::now();
  auto fetch_won = std::make_shared<std::promise<bool>>();
  auto dropped = fetch_won->get_future();
  runtime_.spawn(drop_after(runtime_, "http://portal.zra.org.zm/", std::chrono::milliseconds(300), fetch_won));
  ASSERT_EQ(dropped.wait_for(kPatience), std::future_status::ready);
  EXPECT_FALSE(dropped.get());
  const auto drop_took = Clock::now() - started;
  EXPECT_LT(drop_took, kAtOnce) << seconds(drop_took) << " s";

  // By a name from /etc/hosts, while the dropped lookup still hangs.
  const auto other_started = Clock::now();
  auto other = start(page_.url("/", "localhost"));
  auto other_answer = await(other, other_started);
  ASSERT_TRUE(other_answer) << "no answer";
  auto& [other_result, other_took] = *other_answer;
  ASSERT_TRUE(other_result) << other_result.error().text;
  EXPECT_LT(other_took, kAtOnce) << seconds(other_took) << " s";
}

}  // namespace
