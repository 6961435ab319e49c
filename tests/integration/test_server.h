// Starts tests/integration/test_server.py for a C++ test and stops it again. Header-only
// so that any test program can include it; it needs VORLANE_SOURCE_DIR.
#pragma once

#include <signal.h>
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

namespace test_support {

// Owns one run of test_server.py: the constructor writes routes.json into a fresh directory under
// /tmp, starts the script and blocks until it reports its port, and the destructor stops it and
// deletes the directory, so instances cannot be copied.
class TestServer {
 public:
  struct Options {
    nlohmann::json routes = nlohmann::json::object();  // path -> response, as the script documents
    nlohmann::json fallback{};                          // the "default" response; null: 404
    std::filesystem::path tls_dir{};                    // non-empty: HTTPS with the CA kept here
    bool silent = false;                                // accept, never answer
  };

  explicit TestServer(Options options) : tls_(!options.tls_dir.empty()) {
    char dir_template[] = "/tmp/vorlane_server_XXXXXX";
    if (::mkdtemp(dir_template) == nullptr) throw std::runtime_error("mkdtemp failed");
    dir_ = dir_template;
    nlohmann::json script{{"routes", options.routes}};
    // A null fallback leaves the "default" key out of the script altogether.
    if (!options.fallback.is_null()) script["default"] = options.fallback;
    std::ofstream(dir_ / "routes.json") << script.dump();
    // Stays empty without TLS, so callers can pass it on unconditionally.
    ca_file_ = tls_ ? (options.tls_dir / "ca.pem").string() : std::string();

    std::vector<std::string> args{"python3", std::string(VORLANE_SOURCE_DIR) + "/tests/integration/test_server.py",
                                  "--script", (dir_ / "routes.json").string(), "--record", record_file()};
    if (tls_) args.insert(args.end(), {"--tls", options.tls_dir.string()});
    if (options.silent) args.insert(args.end(), {"--mode", "silent"});
    start(args);
  }

  // Closing stdin comes first so the server can end by itself; SIGTERM covers the case where it
  // does not, and waitpid reaps the child either way.
  ~TestServer() {
    ::close(stdin_fd_);  // the server ends when its stdin closes
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    // The error_code overload keeps the destructor from throwing when removal fails.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
  }

  TestServer(const TestServer&) = delete;
  TestServer& operator=(const TestServer&) = delete;

  int port() const { return port_; }
  const std::string& ca_file() const { return ca_file_; }
  std::string url(const std::string& path, const std::string& host = "127.0.0.1") const {
    return std::string(tls_ ? "https" : "http") + "://" + host + ":" + std::to_string(port_) + path;
  }

  // The requests received so far, oldest first.
  std::vector<nlohmann::json> requests() const {
    std::vector<nlohmann::json> out;
    // Before the first request the file may not exist yet; the stream then fails and the result is
    // empty.
    std::ifstream in(record_file());
    std::string line;
    while (std::getline(in, line)) out.push_back(nlohmann::json::parse(line));
    return out;
  }

 private:
  std::string record_file() const { return (dir_ / "requests.jsonl").string(); }

  void start(const std::vector<std::string>& args) {
    int in_pipe[2], out_pipe[2];
    if (::pipe(in_pipe) != 0 || ::pipe(out_pipe) != 0) throw std::runtime_error("pipe failed");
    pid_ = ::fork();
    // Child side: the pipes become its stdin and stdout, and if execvp fails it exits with 127, so
    // the parent reads end-of-file and throws.
    if (pid_ == 0) {
      ::dup2(in_pipe[0], 0);
      ::dup2(out_pipe[1], 1);
      ::close(in_pipe[1]);
      ::close(out_pipe[0]);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      ::execvp(argv[0], argv.data());
      ::_exit(127);
    }
    ::close(in_pipe[0]);
    ::close(out_pipe[1]);
    // The parent keeps only the write end of the child's stdin; the destructor closes it to stop
    // the server.
    stdin_fd_ = in_pipe[1];
    FILE* out = ::fdopen(out_pipe[0], "r");
    char line[64] = {};
    // The first output line must be the port announcement: "PORT 40123\n" sets port_ to 40123,
    // while end-of-file or any other text counts as a failed start.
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
