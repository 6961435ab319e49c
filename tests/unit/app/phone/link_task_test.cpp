// The link task against a loopback portal: each outcome gives its log line, leaves the
// in-flight set and emits exactly one result event whose url is the link as sent; and a
// phone's flood of links to a portal that holds them leaves the desktop's fetch its way.
#include "tests/support/mobile_support.h"

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <set>

#include "app/phone/link_task.h"
#include "app/portal/invoice_fetch.h"
#include "app/records/invoice.h"
#include "core/json/json_writer.h"
#include "tests/support/hostile_redirects.h"
#include "tests/support/page_fixture.h"
#include "tests/support/stdout_records.h"
#include "tests/support/test_server.h"

namespace {

using namespace mobile_test;

using test_support::page_fixture;

// The portal server is a static member, so one server with one set of routes serves the whole
// suite, while each test gets its own log, runtime and FakeApp whose recorded events the helpers
// below inspect.
class LinkTask : public testing::Test {
 protected:
  // Runs once before the suite's tests; the client settings are process-wide, so they hold for
  // every test here until TearDownTestSuite clears them.
  static void SetUpTestSuite() {
    nlohmann::json routes = {
        {"/inv", {{"body", page_fixture("complete_invoice.html")}}},
        {"/blank", {{"body", "<html><body><p>Nothing here</p></body></html>"}}},
        {"/error", {{"body", page_fixture("error_page.html")}}},
        {"/down", {{"status", 500}}},
        {"/away", {{"redirect", "http://127.0.0.1:{port}/inv"}}},
        {"/back", {{"redirect", "http://portal.zra.org.zm:{port}/inv"}}},
        // 0.0.0.0 is refused by the policy; were it not, it would still only reach this machine.
        {"/to-refused", {{"redirect", "http://0.0.0.0:{port}/inv"}}},
        {"/stall", {{"stall_before_head", 120}}},
    };
    // nlohmann's update merges the hostile routes into this object, and a key present in both
    // takes the hostile value.
    routes.update(hostile::routes());
    portal_ = std::make_unique<test_support::TestServer>(test_support::TestServer::Options{.routes = routes});
    vorlane::ClientSettings settings;
    settings.connect_timeout = 5s;
    settings.total_timeout = 10s;
    settings.resolve = hostile::resolve(portal_->port());
    // The stall test replaces these settings for its own run and afterwards puts back a 10 s total
    // timeout with the same resolve entries.
    vorlane::set_http_client_settings(settings);
  }
  static void TearDownTestSuite() {
    // The settings are cleared before the server goes, so no later suite inherits this suite's
    // resolve entries.
    vorlane::set_http_client_settings({});
    portal_.reset();
  }

  std::string portal(const std::string& path) { return portal_->url(path, "portal.zra.org.zm"); }

  // Runs one link task to its end; the set holds the link as the connection left it.
  Event run(const std::string& url, vorlane::LoopbackPeers loopback = vorlane::LoopbackPeers::allowed) {
    // The set starts with the link and one unrelated entry; the check below proves the task
    // removes exactly its own entry and leaves the other one alone.
    auto in_flight = std::make_shared<vorlane::InFlightUrls>();
    const vorlane::LinkText link = link_text(url);
    in_flight->urls = {link, link_text("https://other.example/")};
    const std::size_t before = app.events().size();
    // Counted once the task has ended, so that a second, wrong event would be among them.
    std::promise<void> ended;
    // The lambda captures nothing, and the job is moved into its coroutine frame; only the promise
    // is passed by reference, and it stays alive because run blocks on its future below.
    runtime.spawn([](vorlane::LinkJob job, std::promise<void>& ended) -> boost::asio::awaitable<void> {
      co_await vorlane::phone::process_mobile_url(std::move(job));
      ended.set_value();
    }(vorlane::LinkJob{&app, &runtime, vorlane::PeerPolicy(loopback), link, in_flight, {}}, ended));
    // The wait is bounded by kPatience, so a task that never ends fails this check instead of
    // hanging the test.
    EXPECT_EQ(ended.get_future().wait_for(kPatience), std::future_status::ready) << url;
    const auto events = app.events();
    // Exactly one new event: neither a missing result nor a duplicate one.
    EXPECT_EQ(events.size(), before + 1) << url;
    EXPECT_EQ(texts(*in_flight), (std::vector<std::string>{"https://other.example/"}));
    return events.back();
  }

  // Runs a link that is expected to fail and returns only its error text, after checking the event
  // name and that the url field equals the link as sent.
  std::string error_of(const std::string& url, vorlane::LoopbackPeers loopback = vorlane::LoopbackPeers::allowed) {
    const Event e = run(url, loopback);
    EXPECT_EQ(e.name, "mobile:invoice-error");
    const auto json = nlohmann::json::parse(e.payload);
    // Position 0 proves that url is the first key of the serialized payload, which parsing the
    // JSON would not show.
    EXPECT_EQ(e.payload.find("{\"url\":"), 0u);
    EXPECT_EQ(json["url"], url);
    return json["error"].get<std::string>();
  }

  static inline std::unique_ptr<test_support::TestServer> portal_;
  LogFile log;
  core::Runtime runtime{2, 2};
  FakeApp app;
};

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
    // The invoice object must carry exactly 19 keys, so an added or dropped field fails here.
    EXPECT_EQ(json["invoice"].size(), 19u);
  }
  // Two occurrences: one for each path in the loop.
  EXPECT_EQ(log.occurrences(
                "[vorlane_lib::websocket][INFO] Mobile invoice parsed: Kafue & Sons Trading Ltd - INV-2026-0042\n"),
            2u);
}

TEST_F(LinkTask, PageWithoutInvoiceGivesEmptyFields) {
  const std::string url = portal("/blank");
  const Event e = run(url);
  ASSERT_EQ(e.name, "mobile:invoice-received");
  vorlane::InvoiceData empty;
  empty.source_url = url;
  // The whole payload is compared byte for byte with a default InvoiceData that holds only
  // source_url, so every field of a page without an invoice must serialize as empty.
  EXPECT_EQ(e.payload, "{\"url\":" + core::json_string(url) + ",\"invoice\":" + vorlane::invoice_to_json(empty) + "}");
  // Empty company and invoice number leave two spaces around the dash in the log line.
  EXPECT_TRUE(log.wait_for("[INFO] Mobile invoice parsed:  - \n"));
}

TEST_F(LinkTask, FailuresGiveTheirTextsAndLogLines) {
  // A page that loads but shows the portal's error text fails at parsing, so it is logged as a
  // parse error rather than a fetch error.
  EXPECT_EQ(error_of(portal("/error")),
            "ZRA's portal is temporarily unavailable (server error). Please wait a few minutes and try again.");
  EXPECT_TRUE(log.wait_for("[ERROR] Mobile invoice parse error: ZRA's portal is temporarily unavailable"));

  // An HTTP 500 fails at fetching and its status is quoted in the message.
  EXPECT_EQ(error_of(portal("/down")),
            "ZRA's portal is experiencing server issues (error 500 Internal Server Error). Please try again later.");
  EXPECT_TRUE(log.wait_for("[ERROR] Mobile invoice fetch error: ZRA's portal is experiencing server issues"));

  // Only the prefix is checked for the ftp link; the text after it is not pinned.
  EXPECT_TRUE(error_of("ftp://portal.zra.org.zm/x").starts_with("Network error contacting ZRA: "));

  // A portal link redirected to another host: fetched, then rejected with the final URL.
  const std::string final_url = "http://127.0.0.1:" + std::to_string(portal_->port()) + "/inv";
  // The redirect is followed first, and the domain is checked on the final URL, which is what the
  // error and the WARN line name.
  EXPECT_EQ(error_of(portal("/away")), "URL does not resolve to a valid ZRA domain (final: " + final_url + ")");
  EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][WARN] Mobile URL domain rejected: final_url=" + final_url + "\n"));
}

// Longer than libcurl takes: refused without a request, and reported in full.
TEST_F(LinkTask, ALinkTooLongToRequestIsReportedWhole) {
  const std::size_t requests = portal_->requests().size();
  std::string url = portal("/inv?q=");
  // 8,000,001 characters, with the query padded by 'a'.
  url.resize(8'000'001, 'a');
  const std::string error = "Network error contacting ZRA: CURLOPT_URL: A libcurl function was given a bad argument";
  // Captures the stdout records from here on, so that lines can be read back per target below.
  test_support::StdoutRecords records;
  const Event e = run(url);
  // Compared whole, printed short: the texts are megabytes long.
  EXPECT_EQ(e.name, "mobile:invoice-error");
  EXPECT_TRUE(e.payload == "{\"url\":\"" + url + "\",\"error\":\"" + error + "\"}") << e.payload.substr(0, 100);
  const std::vector<std::string> lines = records.of("vorlane_lib::utils::http");
  EXPECT_TRUE(lines == (std::vector<std::string>{"[INFO] http: sending GET to " + url,
                                                 "[ERROR] http: request failed: error sending request for url (" + url +
                                                     "): Failed initialization (curl error 2): " +
                                                     "CURLOPT_URL: A libcurl function was given a bad argument"}))
      << lines.size() << " lines";
  EXPECT_EQ(records.of("vorlane_lib::websocket"),
            (std::vector<std::string>{"[ERROR] Mobile invoice fetch error: " + error}));
  // The request count is unchanged, so the URL was rejected locally before any connection reached
  // the server.
  EXPECT_EQ(portal_->requests().size(), requests);
}

// The refusal names the host and its address, whether or not a server listens there.
TEST_F(LinkTask, LinksMayNotReachLocalAddresses) {
  const std::size_t requests = portal_->requests().size();
  // A free port, so this case has no server listening at all.
  const std::string closed = "http://127.0.0.1:" + std::to_string(test_support::free_port()) + "/inv";
  const struct {
    std::string url;
    std::string host;
  } cases[] = {{portal("/inv"), "portal.zra.org.zm"}, {portal_->url("/back"), "127.0.0.1"}, {closed, "127.0.0.1"}};
  for (const auto& c : cases) {
    const std::string refusal = "Refused to connect to " + c.host + ": its address 127.0.0.1 is local or private";
    EXPECT_EQ(error_of(c.url, vorlane::LoopbackPeers::refused), refusal) << c.url;
    EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][ERROR] Mobile invoice fetch error: " + refusal + "\n"));
  }
  // No domain rejection is logged, so the peer check fires before the domain check is ever
  // reached.
  EXPECT_EQ(log.occurrences("Mobile URL domain rejected"), 0u);
  // Refused before any request was sent.
  EXPECT_EQ(portal_->requests().size(), requests);
}

TEST_F(LinkTask, AddressesReadTwoWaysAreRefused) {
  const auto rows = hostile::rows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Each hostile row gives a link and its expected final URL, both filled in with this server's
    // port.
    const std::string link = hostile::link(rows[i], i, portal_->port());
    const std::string final_url = hostile::with_port(rows[i].final_url, portal_->port());
    // A line break inside a phone's link fails it before any reading of the address.
    const std::string expected = link.find('\n') != std::string::npos
                                     ? "Network error contacting ZRA: Failed to parse the link: it holds a line break"
                                     : "URL does not resolve to a valid ZRA domain (final: " + final_url + ")";
    EXPECT_EQ(error_of(link), expected) << link;
  }
  EXPECT_EQ(log.occurrences("Mobile invoice parsed"), 0u);
  // Text from the hostile pages must never reach the log, so none of them was parsed.
  EXPECT_EQ(log.occurrences("EVIL CORP"), 0u);
}

TEST_F(LinkTask, ARedirectRefusedByThePolicyNamesTheRefusedHop) {
  const std::string refusal = "Refused to connect to 0.0.0.0: its address 0.0.0.0 is local or private";
  EXPECT_EQ(error_of(portal("/to-refused")), refusal);
  EXPECT_TRUE(log.wait_for("[ERROR] Mobile invoice fetch error: " + refusal + "\n"));
}

// The fetch holds no pool thread and the parse holds no worker: with the only thread of the
// phones' share taken, the page still arrives, the single worker still runs other tasks,
// and the parse waits for that share.
TEST_F(LinkTask, ThePageIsParsedOnThePhonesShareOfTheBlockingPool) {
  core::Runtime narrow{1, 1, 1};
  std::promise<void> gate;
  std::promise<void> taken;
  auto gate_open = gate.get_future().share();
  // This first task takes the phones' blocking share with a hold that signals taken and then waits
  // on the gate, so the share stays occupied until gate.set_value.
  narrow.spawn(
      [](core::Runtime& rt, std::shared_future<void> open, std::promise<void>& taken) -> asio::awaitable<void> {
        auto hold = [open, &taken] {
          taken.set_value();
          open.wait();
        };
        auto holding = rt.blocking(hold, core::BlockingShare::others);
        co_await std::move(holding);
      }(narrow, gate_open, taken));
  // The link is only started after the hold is running, so it is certain to find the share already
  // taken.
  taken.get_future().wait();

  const vorlane::LinkText url = link_text(portal("/inv"));
  auto in_flight = std::make_shared<vorlane::InFlightUrls>();
  in_flight->urls = {url};
  narrow.spawn(vorlane::phone::process_mobile_url(
      vorlane::LinkJob{&app, &narrow, vorlane::PeerPolicy(vorlane::LoopbackPeers::allowed), url, in_flight, {}}));
  // The fetch logging that it received the page proves it did not wait for the held pool thread.
  ASSERT_TRUE(log.wait_for("http: received ")) << "the fetch waited for a pool thread";
  // A probe event that arrives proves the single worker is not blocked by the link task.
  narrow.spawn([](FakeApp& a) -> asio::awaitable<void> {
    a.emit("probe", "null");
    co_return;
  }(app));
  ASSERT_TRUE(app.wait_for("probe")) << "the worker is held";
  // The probe is the only event, so the link has not produced its result: its parse is still
  // queued behind the hold.
  EXPECT_EQ(app.events().size(), 1u) << "the page was parsed while the pool was taken";
  EXPECT_EQ(log.occurrences("Mobile invoice parsed"), 0u);
  // Opening the gate frees the share; only then can the parse run and the invoice event arrive.
  gate.set_value();
  ASSERT_TRUE(app.wait_for("mobile:invoice-received"));
}

// A step that throws still ends its link as a failure: the error line, the link out of the
// in-flight set, one error event.
TEST_F(LinkTask, AnExceptionInTheStepsBecomesTheLinksErrorEvent) {
  struct Case {
    vorlane::phone::LinkSteps steps;
    std::string error;
  };
  const Case cases[] = {
      {[](vorlane::LinkJob&) -> asio::awaitable<void> {
         // The unreachable co_return turns the lambda into a coroutine, so the throw happens
         // inside the awaited steps rather than at the call that creates them.
         throw std::runtime_error("injected fault");
         co_return;
       },
       "Failed to process invoice link: injected fault"},
      {[](vorlane::LinkJob&) -> asio::awaitable<void> {
         // bad_alloc must map to the fixed text "out of memory" rather than to its what() string.
         throw std::bad_alloc();
         co_return;
       },
       "Failed to process invoice link: out of memory"},
  };
  for (const Case& c : cases) {
    // Each case gets a distinct URL, so one case's event and log line cannot satisfy the checks of
    // the other.
    const std::string url = portal("/inv?case=" + c.error);
    auto in_flight = std::make_shared<vorlane::InFlightUrls>();
    const vorlane::LinkText link = link_text(url);
    in_flight->urls = {link};
    const std::size_t before = app.events().size();
    std::promise<void> ended;
    auto job =
        vorlane::LinkJob{&app, &runtime, vorlane::PeerPolicy(vorlane::LoopbackPeers::allowed), link, in_flight, {}};
    runtime.spawn(
        [](vorlane::LinkJob job, vorlane::phone::LinkSteps steps, std::promise<void>& ended) -> asio::awaitable<void> {
          auto running = vorlane::phone::run_link_steps(std::move(job), steps);
          co_await std::move(running);
          ended.set_value();
        }(std::move(job), c.steps, ended));
    ASSERT_EQ(ended.get_future().wait_for(kPatience), std::future_status::ready);
    const auto events = app.events();
    ASSERT_EQ(events.size(), before + 1);
    EXPECT_EQ(events.back().name, "mobile:invoice-error");
    EXPECT_EQ(events.back().payload,
              "{\"url\":" + core::json_string(url) + ",\"error\":" + core::json_string(c.error) + "}");
    // The link leaves the in-flight set even though its steps threw.
    EXPECT_TRUE(in_flight->urls.empty());
    EXPECT_TRUE(log.wait_for("[vorlane_lib::websocket][ERROR] Mobile invoice processing error: " + c.error + "\n"));
  }
}

// Phone parses that never end hold only the phones' share of the blocking threads: the
// user's commands still find one.
TEST_F(LinkTask, HeldPhoneParsesLeaveTheCommandsAThread) {
  // XDG_DATA_HOME is pointed at a fresh temporary directory for the commands run below; the
  // directory is removed and the variable unset at the end.
  char data_home[] = "/tmp/vorlane_held_parses_XXXXXX";
  ASSERT_NE(::mkdtemp(data_home), nullptr);
  ::setenv("XDG_DATA_HOME", data_home, 1);
  core::Runtime runtime{4, 8};  // the application's sizes
  vorlane::ManagedServerState state;
  std::promise<void> gate;
  auto gate_open = gate.get_future().share();
  // How many parses are inside their hold, under its lock.
  struct Held {
    std::mutex mutex;
    std::condition_variable changed;
    int inside = 0;
  } held;
  // Eight holds are queued on the phones' share, more than it can run at once.
  for (int i = 0; i < 8; ++i) {
    runtime.spawn([](core::Runtime& rt, std::shared_future<void> open, Held& held) -> asio::awaitable<void> {
      auto hold = [open, &held] {
        {
          std::lock_guard lock(held.mutex);
          ++held.inside;
        }
        held.changed.notify_all();
        open.wait();
      };
      auto holding = rt.blocking(hold, core::BlockingShare::others);
      co_await std::move(holding);
    }(runtime, gate_open, held));
  }
  {
    std::unique_lock lock(held.mutex);
    // Exactly four get inside; the remaining holds stay queued, which marks the share as full.
    ASSERT_TRUE(held.changed.wait_for(lock, kPatience, [&] { return held.inside == 4; }))
        << "the phones' share did not fill";
  }
  auto responder = std::make_shared<FutureResponder>();
  auto reply = responder->future();
  ASSERT_TRUE(
      vorlane::dispatch_command(core::Call{"load_settings", core::Payload(nlohmann::json::object()), "main", responder},
                                vorlane::CommandContext{&app, &state, &runtime}));
  ASSERT_EQ(reply.wait_for(kPatience), std::future_status::ready) << "the user's command found no thread";
  EXPECT_TRUE(reply.get().ok);
  {
    std::lock_guard lock(held.mutex);
    // Still four after the command ran, so the command's thread was not lent to a queued parse.
    EXPECT_EQ(held.inside, 4) << "only the phones' share runs their parses";
  }
  // The gate opens before stop, so the held lambdas can return and the runtime can finish.
  gate.set_value();
  runtime.stop();
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(data_home);
}

// Links stalled at the portal hold no thread that the commands need.
TEST_F(LinkTask, StalledLinksLeaveTheCommandsFree) {
  vorlane::ClientSettings patient;
  patient.total_timeout = std::chrono::seconds(120);
  // set_http_client_settings replaces the whole settings, so the resolve entries are given again
  // along with the longer timeout.
  patient.resolve = hostile::resolve(portal_->port());
  vorlane::set_http_client_settings(patient);
  char data_home[] = "/tmp/vorlane_stalled_XXXXXX";
  ASSERT_NE(::mkdtemp(data_home), nullptr);
  ::setenv("XDG_DATA_HOME", data_home, 1);

  core::Runtime runtime{4, 8};  // the application's sizes
  vorlane::ManagedServerState state;
  // Dispatches one command and returns its reply future; dispatch must accept the call.
  const auto start_call = [&](const char* name, const char* args) {
    auto responder = std::make_shared<FutureResponder>();
    auto reply = responder->future();
    EXPECT_TRUE(
        vorlane::dispatch_command(core::Call{name, core::Payload(nlohmann::json::parse(args)), "main", responder},
                                  vorlane::CommandContext{&app, &state, &runtime}));
    return reply;
  };
  auto in_flight = std::make_shared<vorlane::InFlightUrls>();
  const std::size_t before = portal_->requests().size();
  // Fifty distinct /stall links share one in-flight set, each spawned as its own task.
  for (int i = 0; i < 50; ++i) {
    runtime.spawn(
        vorlane::phone::process_mobile_url(vorlane::LinkJob{&app,
                                                            &runtime,
                                                            vorlane::PeerPolicy(vorlane::LoopbackPeers::allowed),
                                                            link_text(portal("/stall?n=" + std::to_string(i))),
                                                            in_flight,
                                                            {}}));
  }
  const auto until = std::chrono::steady_clock::now() + kPatience;
  // Polls until all fifty requests have reached the server, so every link is stalled mid-request
  // before the commands start.
  while (portal_->requests().size() < before + 50 && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(portal_->requests().size(), before + 50) << "the links did not all reach the portal";

  // Generous bounds: a pool taken by the stalled links would hold these for two minutes.
  auto saved = start_call("save_settings", R"({"settings":[[],"x"]})");
  auto counted = start_call("increment_scan_count", "{}");
  ASSERT_EQ(saved.wait_for(kPatience), std::future_status::ready);
  ASSERT_EQ(counted.wait_for(kPatience), std::future_status::ready);
  EXPECT_TRUE(saved.get().ok);
  EXPECT_TRUE(counted.get().ok);
  // No event at all: neither command emits one here, and none of the stalled links has ended.
  EXPECT_TRUE(app.events().empty()) << "a stalled link ended";
  runtime.stop();  // the stalled links end with the runtime, unreported
  ::unsetenv("XDG_DATA_HOME");
  std::filesystem::remove_all(data_home);
  // The suite's 10 s total timeout is restored for the tests that follow, keeping the same resolve
  // entries.
  patient.total_timeout = 10s;
  vorlane::set_http_client_settings(patient);
}

// /held answers only once the release file exists in dir_, while /inv answers at once, so held
// links can fill their share while a desktop fetch stays possible.
class PhoneFlood : public MobileFixture {
 protected:
  PhoneFlood() {
    char dir[] = "/tmp/vorlane_flood_XXXXXX";
    EXPECT_NE(::mkdtemp(dir), nullptr);
    dir_ = dir;
    const std::string page = page_fixture("complete_invoice.html");
    portal_ = std::make_unique<test_support::TestServer>(test_support::TestServer::Options{
        .routes = {{"/held", {{"body", page}, {"hold_until", (dir_ / "release").string()}}},
                   {"/inv", {{"body", page}}}}});
    vorlane::ClientSettings settings;
    settings.total_timeout = 120s;  // longer than the test: the portal alone decides
    settings.resolve = {"portal.zra.org.zm:" + std::to_string(portal_->port()) + ":127.0.0.1"};
    vorlane::set_http_client_settings(settings);
    // Loopback peers are allowed, since the portal name resolves to 127.0.0.1.
    state.options().peer_policy = vorlane::PeerPolicy(vorlane::LoopbackPeers::allowed);
  }
  ~PhoneFlood() override {
    std::ofstream(dir_ / "release");  // no request stays held behind the test
    vorlane::set_http_client_settings({});
    std::filesystem::remove_all(dir_);
  }
  std::string link(const std::string& path) { return portal_->url(path, "portal.zra.org.zm"); }
  // Polls up to kPatience for at least n requests at the server and reports whether they arrived.
  bool requests_reach(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (portal_->requests().size() < n && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(20ms);
    return portal_->requests().size() >= n;
  }

  std::filesystem::path dir_;
  std::unique_ptr<test_support::TestServer> portal_;
};

TEST_F(PhoneFlood, HeldLinksTakeABoundedShareAndTheDesktopFetchStillAnswers) {
  start_and_wait();
  constexpr int kPhones = 10, kEach = 40;
  std::vector<std::unique_ptr<Phone>> phones;
  // Ten phones of 40 links each, plus three more each sent later, give 430 links in all.
  for (int p = 0; p < kPhones; ++p) phones.push_back(std::make_unique<Phone>(port()));
  std::set<std::string> sent;
  // Each phone's writes block once the desktop stops reading it: one thread each.
  std::vector<std::thread> senders;
  for (int p = 0; p < kPhones; ++p) {
    for (int i = 0; i < kEach; ++i) sent.insert(link("/held?p=" + std::to_string(p) + "&i=" + std::to_string(i)));
    // Each thread holds a reference to its own phone, which the phones vector keeps alive until
    // the threads are joined.
    senders.emplace_back([this, p, &phone = *phones[p]] {
      for (int i = 0; i < kEach; ++i) phone.send(link("/held?p=" + std::to_string(p) + "&i=" + std::to_string(i)));
      // And more while the first are held.
      for (int i = kEach; i < kEach + 3; ++i) {
        std::this_thread::sleep_for(100ms);
        phone.send(link("/held?p=" + std::to_string(p) + "&i=" + std::to_string(i)));
      }
    });
    // The extra links are also recorded here on the main thread, so the sender threads never touch
    // the sent set.
    for (int i = kEach; i < kEach + 3; ++i)
      sent.insert(link("/held?p=" + std::to_string(p) + "&i=" + std::to_string(i)));
  }
  // Sixty-four requests must arrive, and the pause after it shows that no more follow, so 64 is
  // the bound on links held at once.
  ASSERT_TRUE(requests_reach(64));
  std::this_thread::sleep_for(300ms);  // let a request beyond the bound show itself
  EXPECT_EQ(portal_->requests().size(), 64u);

  auto responder = std::make_shared<FutureResponder>();
  auto reply = responder->future();
  // The desktop command must answer while all 64 phone requests are still held at the portal.
  ASSERT_TRUE(vorlane::dispatch_command(
      core::Call{"fetch_and_parse_invoice", core::Payload(nlohmann::json{{"url", link("/inv")}}), "main", responder},
      vorlane::CommandContext{&app, &state, &runtime}));
  ASSERT_EQ(reply.wait_for(kPatience), std::future_status::ready) << "the desktop fetch waited behind the phones";
  const core::CommandReply answer = reply.get();
  ASSERT_TRUE(answer.ok) << answer.json;
  EXPECT_EQ(nlohmann::json::parse(answer.json)["invoice_number"], "INV-2026-0042");
  // No phone link has ended yet, so the answer did not come from a freed slot.
  EXPECT_TRUE(app.named("mobile:invoice-received").empty()) << "a held link ended";

  // Creating the release file lets every held request finish; the senders are joined before the
  // final checks.
  std::ofstream(dir_ / "release");
  for (auto& t : senders) t.join();
  ASSERT_TRUE(app.wait_for("mobile:invoice-received", sent.size()));
  std::set<std::string> received;
  for (const auto& e : app.named("mobile:invoice-received")) received.insert(nlohmann::json::parse(e.payload)["url"]);
  // Every sent URL, including those queued behind the bound, ends as a received invoice under its
  // own URL.
  EXPECT_EQ(received, sent);
  EXPECT_TRUE(app.named("mobile:invoice-error").empty());
  // One processing event per link: none was announced twice or left out.
  EXPECT_EQ(app.named("mobile:invoice-processing").size(), sent.size());
}

}  // namespace
