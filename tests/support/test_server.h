// Starts tests/support/test_server.py for a C++ test and stops it again. Header-only so
// that any test program can include it; it needs VORLANE_SOURCE_DIR.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

extern char** environ;

namespace test_support {

class TestServer {
 public:
  struct Options {
    nlohmann::json routes = nlohmann::json::object();  // path -> response, as the script documents
    nlohmann::json fallback = nullptr;                 // the "default" response; null: 404
    std::filesystem::path tls_dir = {};                // non-empty: HTTPS with the CA kept here
    bool silent = false;                               // accept, never answer
  };

  explicit TestServer(Options options) : tls_(!options.tls_dir.empty()) {
    char dir_template[] = "/tmp/vorlane_server_XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    set_routes(options.routes, options.fallback);
    ca_file_ = tls_ ? (options.tls_dir / "ca.pem").string() : std::string();

    std::vector<std::string> args{"python3",  std::string(VORLANE_SOURCE_DIR) + "/tests/support/test_server.py",
                                  "--script", (dir_ / "routes.json").string(),
                                  "--record", record_file()};
    if (tls_) args.insert(args.end(), {"--tls", options.tls_dir.string()});
    if (options.silent) args.insert(args.end(), {"--mode", "silent"});
    start(args);
  }

  ~TestServer() {
    ::close(stdin_fd_);  // the server ends when its stdin closes
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  // Replaces the routes; the server answers by them from its next request on.
  void set_routes(const nlohmann::json& routes, const nlohmann::json& fallback = nullptr) const {
    nlohmann::json script{{"routes", routes}};
    if (!fallback.is_null()) script["default"] = fallback;
    const auto script_file = dir_ / "routes.json";
    const auto written = dir_ / "routes.json.new";
    std::ofstream(written) << script.dump();
    std::filesystem::rename(written, script_file);  // whole, never half-written
  }

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
  }

  // Forgets the requests received so far, for a server that several cases share.
  void forget_requests() const { std::ofstream(record_file(), std::ios::trunc); }

  // The requests received so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    std::ifstream in(record_file());
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::string record_file() const { return (dir_ / "requests.jsonl").string(); }

  // posix_spawn and close-on-exec pipes: servers may be started from several threads at
  // once without one child holding another server's pipe open.
  void start(const std::vector<std::string>& args) {
    int in_pipe[2], out_pipe[2];
    if (::pipe2(in_pipe, O_CLOEXEC) != 0 || ::pipe2(out_pipe, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in_pipe[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out_pipe[1], STDOUT_FILENO);
    const int spawned = ::posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    if (spawned != 0) {
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      throw std::runtime_error("cannot start the test server");
    }
    stdin_fd_ = in_pipe[1];
    FILE* out = ::fdopen(out_pipe[0], "r");
    char line[64] = {};
    const bool ready = std::fgets(line, sizeof line, out) != nullptr && std::sscanf(line, "PORT %d", &port_) == 1;
    std::fclose(out);
    if (!ready) throw std::runtime_error("the test server did not start");
  }

  bool tls_;
  std::filesystem::path dir_;
  std::string ca_file_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
};

}  // namespace test_support
