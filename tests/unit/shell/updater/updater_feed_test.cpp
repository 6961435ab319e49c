// The update check and installation against a loopback HTTPS feed with a test CA.
#include <elf.h>
#include <gtest/gtest.h>
#include <sodium.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>

#include <nlohmann/json.hpp>

#include "core/runtime/runtime.h"
#include "shell/updater/handover.h"
#include "shell/updater/updater.h"
#include "tests/support/elf_fixture.h"
#include "tests/support/read_file.h"
#include "tests/support/test_server.h"

namespace fs = std::filesystem;
using namespace shell::updater;
using test_support::read_file;
using test_support::TestServer;

namespace {

// Binary mode, so the bytes are written unchanged.
void write_text(const fs::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

// Standard base64 with padding. libsodium's encoded length counts a terminating NUL, which the
// resize drops.
std::string b64(const std::string& s) {
  std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  out.resize(out.size() - 1);
  return out;
}

// Runs through the shell and is true only for exit status 0.
bool run(const std::string& cmd) { return std::system(cmd.c_str()) == 0; }

// Runs one of the updater's coroutines on `runtime` and waits for its result; the wait's
// bound only ends a hung test.
template <class T>
T await(core::Runtime& runtime, boost::asio::awaitable<T> work) {
  // The promise is shared, so the spawned coroutine can still set it if this frame has already
  // thrown after the wait ran out.
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  // The work and the promise are parameters rather than captures, so they live in the coroutine
  // frame and not in the lambda object, which is gone once the call returns.
  runtime.spawn([](boost::asio::awaitable<T> work, std::shared_ptr<std::promise<T>> p) -> boost::asio::awaitable<void> {
    p->set_value(co_await std::move(work));
  }(std::move(work), promise));
  // Sixty seconds only ends a hung case.
  if (future.wait_for(std::chrono::seconds(60)) != std::future_status::ready) throw std::runtime_error("hung");
  return future.get();
}

// One feed server and one signing key for the whole program (the suite runs as one CTest
// test); each case writes into a folder of its own.
class Feed : public ::testing::Test {
 protected:
  // Makes one password-less signing key pair in dir_ and starts the HTTPS test server with its TLS
  // files there. Both serve every case in the suite.
  static void SetUpTestSuite() {
    dir_ = fs::temp_directory_path() / ("vorlane_feed_" + std::to_string(::getpid()));
    fs::create_directories(dir_);
    ASSERT_TRUE(run("minisign -G -W -f -p " + (dir_ / "k.pub").string() + " -s " + (dir_ / "k.key").string() +
                    " >/dev/null 2>&1"));
    server_ = std::make_unique<TestServer>(TestServer::Options{.tls_dir = dir_ / "tls"});
  }
  static void TearDownTestSuite() {
    server_.reset();
    fs::remove_all(dir_);
  }
  // Each case gets a folder named after itself under dir_, removed in TearDown.
  void SetUp() override {
    work_ = dir_ / ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::create_directories(work_);
  }
  void TearDown() override { fs::remove_all(work_); }

  static void write_routes(const nlohmann::json& routes) { server_->set_routes(routes); }
  static std::string url(const std::string& path) { return server_->url(path); }
  // A route that answers with the file's bytes and the given status.
  static nlohmann::json file_route(const fs::path& body, int status = 200) {
    return {{"status", status}, {"body_file", body.string()}};
  }

  // Serves `manifest` at the feed path with `status`.
  void serve_manifest(const std::string& manifest, int status = 200, nlohmann::json extra = nlohmann::json::object()) {
    write_text(work_ / "latest.json", manifest);
    extra["/updates/latest.json"] = file_route(work_ / "latest.json", status);
    write_routes(extra);
  }

  // Serves a manifest for version 0.3.0 whose update is `content`, signed with the key.
  void serve_signed_update(const std::string& content) {
    const fs::path binary = work_ / "update.bin";
    write_text(binary, content);
    ASSERT_TRUE(
        run("minisign -S -s " + (dir_ / "k.key").string() + " -m " + binary.string() + " >/dev/null 2>&1 </dev/null"));
    const auto manifest = nlohmann::json{{"version", "0.3.0"},
                                         {"url", url("/dl/update.bin")},
                                         {"signature", b64(read_file(binary.string() + ".minisig"))}};
    serve_manifest(manifest.dump(), 200, {{"/dl/update.bin", file_route(binary)}});
  }

  // work_/app/vorlane holding "old".
  fs::path old_executable() {
    const fs::path exe = work_ / "app" / "vorlane";
    fs::create_directories(exe.parent_path());
    write_text(exe, "old");
    fs::permissions(exe, fs::perms(0755));
    return exe;
  }

  // An updater for the feed URL that trusts the suite's public key and the test CA, running as
  // version 0.2.1. By default the executable path is empty and there is no restart function.
  Updater updater(core::Result<std::filesystem::path> exe = std::filesystem::path(),
                  std::function<core::Result<void>()> restart = {},
                  std::chrono::milliseconds total_timeout = std::chrono::seconds(30)) {
    UpdaterSettings s{{url("/updates/latest.json")}, b64(read_file(dir_ / "k.pub"))};
    UpdaterEnvironment env;
    env.http.ca_file = server_->ca_file();
    env.http.total_timeout = total_timeout;
    env.executable = std::move(exe);
    env.restart = std::move(restart);
    return Updater(s, *SemVer::parse("0.2.1"), env);
  }

  core::Result<std::string> check(Updater& u) { return await(runtime_, u.check(runtime_)); }
  core::Result<void> install(
      Updater& u, const core::Result<std::string>& answer,
      std::function<void(std::string)> on_event = [](std::string) {}) {
    // Installs the update under the rid that the check's answer carried.
    const auto rid = nlohmann::json::parse(*answer)["rid"].get<std::uint64_t>();
    return await(runtime_, u.download_and_install(runtime_, rid, std::move(on_event)));
  }

  core::Runtime runtime_{2, 2};
  fs::path work_;
  static inline fs::path dir_;
  static inline std::unique_ptr<TestServer> server_;
};

// Each case serves a manifest and checks the answer. A version that is not newer, or a 204 with no
// body, answers "null". Versions compare by number, so 0.10.0 is newer than 0.2.1. Shape errors
// come back as fixed texts.
TEST_F(Feed, CheckAnswers) {
  const std::string platforms = R"("platforms":{"linux-x86_64":{"url":"https://x/u","signature":"s"}})";
  struct Case {
    std::string manifest;
    int status;
    std::string expected;  // "null", "version:V" or an error text
  };
  const Case cases[] = {
      {R"({"version":"0.2.1",)" + platforms + "}", 200, "null"},
      {R"({"version":"0.2.0",)" + platforms + "}", 200, "null"},
      {R"({"version":"0.10.0",)" + platforms + "}", 200, "version:0.10.0"},
      {R"({"version":"0.3.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})", 200,
       "None of the fallback platforms `[\"linux-x86_64-bin\", \"linux-x86_64\"]` were found in the response "
       "`platforms` object"},
      {R"({"version":"0.3.0","signature":"s"})", 200, "the `url` field was not set on the updater response"},
      {R"({"version":"0.3.0","url":"u"})", 200, "the `signature` field was not set on the updater response"},
      {R"({"version":"0.3.0","pub_date":"2026-99-01T00:00:00Z",)" + platforms + "}", 200,
       "invalid value for `pub_date`: the 'month' component could not be parsed"},
      {"", 204, "null"},
      {"{}", 404, "Could not fetch a valid release JSON from the remote"},
  };
  for (const auto& c : cases) {
    serve_manifest(c.manifest, c.status);
    auto u = updater();
    auto answer = check(u);
    // Three kinds of expected value: "null", "version:" followed by the new version, or an error
    // text.
    if (c.expected == "null") {
      ASSERT_TRUE(answer.ok()) << answer.error();
      EXPECT_EQ(*answer, "null") << c.manifest;
    } else if (c.expected.starts_with("version:")) {
      ASSERT_TRUE(answer.ok()) << answer.error();
      auto j = nlohmann::json::parse(*answer);
      EXPECT_EQ(j["version"], c.expected.substr(8));
      EXPECT_EQ(j["currentVersion"], "0.2.1");
      EXPECT_TRUE(j["date"].is_null());
      EXPECT_TRUE(j["body"].is_null());
      EXPECT_EQ(j["rawJson"]["version"], c.expected.substr(8));
      // The rid is an unsigned number; install uses it to name this update.
      EXPECT_TRUE(j["rid"].is_number_unsigned());
    } else {
      ASSERT_FALSE(answer.ok()) << c.manifest;
      EXPECT_EQ(answer.error(), c.expected);
    }
  }
}

// Empty or plain-http endpoints are refused before any request. env has no CA file here.
TEST_F(Feed, InsecureOrMissingEndpointsAreRefused) {
  UpdaterEnvironment env;
  Updater none(UpdaterSettings{{}, "k"}, *SemVer::parse("0.2.1"), env);
  EXPECT_EQ(check(none).error(), "Updater does not have any endpoints set.");
  Updater plain(UpdaterSettings{{"http://127.0.0.1:9/updates/latest.json"}, "k"}, *SemVer::parse("0.2.1"), env);
  EXPECT_EQ(check(plain).error(), "The configured updater endpoint must use a secure protocol like `https`.");
  // The feed's certificate is checked: without the test CA the check fails.
  Updater untrusted(UpdaterSettings{{url("/updates/latest.json")}, "k"}, *SemVer::parse("0.2.1"), env);
  serve_manifest(R"({"version":"9.0.0","url":"u","signature":"s"})");
  // Without the test CA the server's certificate cannot be verified, so the check fails even
  // though a newer manifest is served.
  EXPECT_FALSE(check(untrusted).ok());
}

// The full path: a signed program for this machine is found under the linux-x86_64 platform entry,
// downloaded with progress events, written over the executable with the old one kept beside it,
// and restarted once.
TEST_F(Feed, DownloadVerifyInstallAndRestart) {
  const fs::path binary = work_ / "update.bin";
  const std::string payload = test_support::this_machine_program();
  write_text(binary, payload);
  ASSERT_TRUE(
      run("minisign -S -s " + (dir_ / "k.key").string() + " -m " + binary.string() + " >/dev/null 2>&1 </dev/null"));
  const std::string signature = b64(read_file(binary.string() + ".minisig"));
  const auto manifest =
      nlohmann::json{{"version", "0.3.0"},
                     {"notes", "New"},
                     {"platforms", {{"linux-x86_64", {{"url", url("/dl/update.bin")}, {"signature", signature}}}}}};
  serve_manifest(manifest.dump(), 200, {{"/dl/update.bin", file_route(binary)}});

  const fs::path exe = work_ / "app" / "vorlane";
  fs::create_directories(exe.parent_path());
  write_text(exe, "old");
  fs::permissions(exe, fs::perms(0755));
  std::atomic<int> restarts = 0;
  auto u = updater(exe, [&]() -> core::Result<void> {
    ++restarts;
    return {};
  });
  auto answer = check(u);
  ASSERT_TRUE(answer.ok()) << answer.error();

  std::vector<nlohmann::json> events;
  auto installed = install(u, answer, [&](std::string m) { events.push_back(nlohmann::json::parse(m)); });
  ASSERT_TRUE(installed.ok()) << installed.error();
  ASSERT_GE(events.size(), 3u);
  EXPECT_EQ(events.front(), (nlohmann::json{{"event", "Started"}, {"data", {{"contentLength", payload.size()}}}}));
  EXPECT_EQ(events.back(), (nlohmann::json{{"event", "Finished"}}));
  std::size_t sum = 0;
  // The events between the first and the last must all be Progress, and their chunk lengths must
  // add up to the payload size.
  for (std::size_t i = 1; i + 1 < events.size(); ++i) {
    EXPECT_EQ(events[i]["event"], "Progress");
    sum += events[i]["data"]["chunkLength"].get<std::size_t>();
  }
  EXPECT_EQ(sum, payload.size());
  EXPECT_EQ(read_file(exe), payload);
  // kept_copy_of(exe) names where the old program is kept.
  EXPECT_EQ(read_file(kept_copy_of(exe)), "old") << "kept until the new program runs";
  EXPECT_EQ(restarts, 1);
}

// The download is signed with another key than the one the updater trusts. Install refuses, the
// executable still holds "old", and no restart happens.
TEST_F(Feed, AFailedSignatureInstallsNothing) {
  const fs::path binary = work_ / "evil.bin";
  // The literal is split so that the hex escape \x7f does not take the following "E" as another
  // hex digit.
  write_text(binary,
             "\x7f"
             "ELF tampered");
  ASSERT_TRUE(run("minisign -G -W -f -p " + (work_ / "o.pub").string() + " -s " + (work_ / "o.key").string() +
                  " >/dev/null 2>&1"));
  ASSERT_TRUE(
      run("minisign -S -s " + (work_ / "o.key").string() + " -m " + binary.string() + " >/dev/null 2>&1 </dev/null"));
  const auto manifest = nlohmann::json{
      {"version", "0.3.0"}, {"url", url("/dl/evil.bin")}, {"signature", b64(read_file(binary.string() + ".minisig"))}};
  serve_manifest(manifest.dump(), 200, {{"/dl/evil.bin", file_route(binary)}});
  const fs::path exe = work_ / "app2" / "vorlane";
  fs::create_directories(exe.parent_path());
  write_text(exe, "old");
  std::atomic<int> restarts = 0;
  auto u = updater(exe, [&]() -> core::Result<void> {
    ++restarts;
    return {};
  });
  auto answer = check(u);
  ASSERT_TRUE(answer.ok());
  auto result = install(u, answer);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error(), "The signature was created with a different key than the one provided");
  EXPECT_EQ(read_file(exe), "old");
  EXPECT_EQ(restarts, 0);

  // Same manifest, but the download answers 404; the install error carries the status line.
  serve_manifest(manifest.dump(), 200, {{"/dl/evil.bin", {{"status", 404}}}});
  answer = check(u);
  EXPECT_EQ(install(u, answer).error(), "Download request failed with status: 404 Not Found");
}

// The old executable comes back, and the application goes on, when the new one cannot be
// started or ends before it runs.
TEST_F(Feed, ARestartThatFailsPutsTheOldExecutableBack) {
  const struct {
    std::string update;
    std::string error;
  } cases[] = {
      {test_support::this_machine_program(), "Failed to restart: No such file"},
      {read_file("/bin/false"), "Failed to restart: the new version ended before it started (exit status 1)"},
  };
  for (const auto& c : cases) {
    serve_signed_update(c.update);
    const fs::path exe = old_executable();
    // start_and_wait runs the installed file and waits to see it start; the "No such file" case
    // returns its error without running anything.
    auto restart = [&]() -> core::Result<void> {
      if (c.error.ends_with("No such file")) return core::err(c.error);
      return start_and_wait(exe, {exe.string()});
    };
    auto u = updater(exe, restart);
    auto answer = check(u);
    ASSERT_TRUE(answer.ok()) << answer.error();
    auto result = install(u, answer);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
    EXPECT_EQ(read_file(exe), "old");
    // After the old file is put back, no kept copy is left behind.
    EXPECT_FALSE(fs::exists(kept_copy_of(exe)));
  }
}

// A correctly signed update built for another ELF machine is refused before anything replaces the
// executable.
TEST_F(Feed, ASignedUpdateForAnotherMachineIsNotInstalled) {
  serve_signed_update(test_support::for_machine(EM_AARCH64));
  const fs::path exe = old_executable();
  std::atomic<int> restarts = 0;
  auto u = updater(exe, [&]() -> core::Result<void> {
    ++restarts;
    return {};
  });
  auto answer = check(u);
  ASSERT_TRUE(answer.ok()) << answer.error();
  auto result = install(u, answer);
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("invalid updater binary format: the update is built for another machine"))
      << result.error();
  EXPECT_EQ(read_file(exe), "old");
  // The folder holds only the executable, so no temporary or kept copy was left.
  EXPECT_EQ(std::distance(fs::directory_iterator(exe.parent_path()), fs::directory_iterator()), 1);
  EXPECT_EQ(restarts, 0);
}

// When the executable's path is an error, install returns that error before downloading, so no
// progress event is sent.
TEST_F(Feed, WithoutItsOwnExecutableTheProgramInstallsNothing) {
  serve_signed_update(test_support::this_machine_program());
  const std::string refused = "The update cannot be installed: this program runs from /a but was started through /b";
  auto u = updater(core::err(refused));
  auto answer = check(u);
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::vector<std::string> events;
  EXPECT_EQ(install(u, answer, [&](std::string m) { events.push_back(m); }).error(), refused);
  EXPECT_TRUE(events.empty()) << "nothing is downloaded";
}

// A hostile feed's deep manifest fails the check with the parse failure, and the next
// check goes on as usual.
TEST_F(Feed, DeeplyNestedManifestsFailTheCheck) {
  // A manifest with 100000 nested brackets inside notes, and one nested 10000000 deep at the top.
  const std::string cases[] = {
      R"({"version":"0.3.0","notes":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}",
      std::string(10'000'000, '[') + std::string(10'000'000, ']'),
  };
  for (const auto& manifest : cases) {
    serve_manifest(manifest);
    auto u = updater();
    auto answer = check(u);
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error(), "JSON nested deeper than 512 levels");
  }
  // 64 << 20 is 67108864 repetitions of "[".
  write_routes({{"/updates/latest.json", {{"body", "["}, {"repeat", 64 << 20}}}});
  auto u = updater();
  EXPECT_EQ(check(u).error(), "JSON nested deeper than 512 levels");

  // The same updater then checks a normal manifest successfully, so a failed parse leaves nothing
  // behind.
  serve_manifest(R"({"version":"0.3.0","url":"u","signature":"s"})");
  auto answer = check(u);
  ASSERT_TRUE(answer.ok()) << answer.error();
  EXPECT_EQ(nlohmann::json::parse(*answer)["version"], "0.3.0");
}

// The answer's rawJson is the manifest as received, keys in its order.
TEST_F(Feed, TheAnswerCarriesTheManifestAsReceived) {
  const std::string manifest = R"({"version":"0.3.0","url":"u","signature":"s","extra":{"z":[1,{"b":2,"a":1}]}})";
  serve_manifest(manifest);
  auto u = updater();
  auto answer = check(u);
  ASSERT_TRUE(answer.ok()) << answer.error();
  // ordered_json keeps keys in the order they were parsed; plain json would sort them and hide a
  // reordering.
  EXPECT_EQ(nlohmann::ordered_json::parse(*answer)["rawJson"].dump(), manifest);
}

// A feed that accepts and never answers, or stops in the middle of the installer, ends
// with the request's failure text once the time-out has run out.
TEST_F(Feed, AStalledFeedEndsWithItsFailureText) {
  write_text(work_ / "latest.json", R"({"version":"0.3.0","url":"u","signature":"s"})");
  // The feed accepts the request and waits 60 seconds before its head, far longer than the 1500 ms
  // total time-out.
  write_routes(
      {{"/updates/latest.json", {{"body_file", (work_ / "latest.json").string()}, {"stall_before_head", 60}}}});
  // An empty executable path, no restart, and a 1.5-second total time-out.
  auto stalled = updater(fs::path(), {}, std::chrono::milliseconds(1500));
  auto answer = check(stalled);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("error sending request for url (" + url("/updates/latest.json") + "): "))
      << answer.error();
  EXPECT_NE(answer.error().find("timed out"), std::string::npos) << answer.error();

  const fs::path binary = work_ / "slow.bin";
  write_text(binary,
             "\x7f"
             "ELF slow");
  const auto manifest = nlohmann::json{{"version", "0.3.0"}, {"url", url("/dl/slow.bin")}, {"signature", "s"}};
  // The download stalls partway through its body, so install fails with the request's failure text
  // for the download URL.
  serve_manifest(
      manifest.dump(), 200,
      {{"/dl/slow.bin", {{"body_file", binary.string()}, {"stall_in_body", {{"after", 4}, {"seconds", 60}}}}}});
  answer = check(stalled);
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::vector<std::string> events;
  auto result = install(stalled, answer, [&](std::string m) { events.push_back(std::move(m)); });
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("error sending request for url (" + url("/dl/slow.bin") + "): "))
      << result.error();
}

// An installer that never stalls but trickles ends at the download's total bound.
TEST_F(Feed, ATricklingInstallerEndsAtTheTotalBound) {
  const fs::path binary = work_ / "trickle.bin";
  write_text(binary, std::string(1000, 'x'));
  const auto manifest = nlohmann::json{{"version", "0.3.0"}, {"url", url("/dl/trickle.bin")}, {"signature", "s"}};
  // The download keeps sending slowly; only installer_timeout, 1500 ms here, bounds it.
  serve_manifest(manifest.dump(), 200, {{"/dl/trickle.bin", {{"body_file", binary.string()}, {"trickle", 0.2}}}});
  UpdaterSettings s{{url("/updates/latest.json")}, "k"};
  UpdaterEnvironment env;
  env.http.ca_file = server_->ca_file();
  env.http.installer_timeout = std::chrono::milliseconds(1500);
  Updater u(s, *SemVer::parse("0.2.1"), env);
  auto answer = check(u);
  ASSERT_TRUE(answer.ok()) << answer.error();
  std::vector<std::string> events;
  auto result = install(u, answer, [&](std::string m) { events.push_back(std::move(m)); });
  ASSERT_FALSE(result.ok());
  EXPECT_TRUE(result.error().starts_with("error sending request for url (" + url("/dl/trickle.bin") + "): "))
      << result.error();
  EXPECT_NE(result.error().find("timed out"), std::string::npos) << result.error();
  // More than one event shows that bytes were still arriving when the bound ended the download.
  EXPECT_GT(events.size(), 1u) << "bytes were arriving";
}

// A redirect off https is refused, and the failure names the refused hop.
TEST_F(Feed, ARefusedRedirectIsNamed) {
  // The feed redirects to plain http; the error names that target URL, not the feed's own URL.
  const std::string plain = "http://127.0.0.1:9/updates/latest.json";
  write_routes({{"/updates/latest.json", {{"redirect", plain}}}});
  auto u = updater();
  auto answer = check(u);
  ASSERT_FALSE(answer.ok());
  EXPECT_TRUE(answer.error().starts_with("error sending request for url (" + plain + "): ")) << answer.error();
}

}  // namespace
