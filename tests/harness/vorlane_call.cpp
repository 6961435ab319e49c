// vorlane-call: runs command calls read as JSON lines from stdin through the real
// dispatcher and command bodies, without windows. Each reply and event is one JSON line:
//   in:  {"cmd": "name", "args": {...}}   or   {"cmd": "name", "bytes": [1, 2, 3]}
//   out: {"reply": n, "ok": true, "value": ...} / {"reply": n, "ok": false, "error": "..."}
//        {"event": "name", "payload": ...}
// n counts the calls from 1. It exits when stdin is closed and every call has its reply.
// Test-only options: --resolve HOST:PORT:ADDR (repeatable) sends the fetches for HOST:PORT
// to ADDR; --cacert FILE adds a trusted CA for them; --allow-loopback lets the links of
// the mobile server reach 127.0.0.1 and ::1, so a test can play the phone and the portal;
// --handshake-timeout MS, --max-connections N, --links-per-phone N and --keep-alive
// IDLE:INTERVAL:PROBES (seconds, probes) replace the phone server's limits; --fetch-timeout
// MS the fetches' total time-out.
// Like the application, it raises its descriptor limit first.
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "app/calls/dispatcher.h"
#include "app/phone/server_state.h"
#include "app/portal/invoice_fetch.h"
#include "core/fs/descriptor_limit.h"
#include "core/json/json_writer.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "tests/harness/headless_app.h"

namespace {

struct Pending {
  std::mutex mutex;
  std::condition_variable cv;
  int count = 0;

  void add() {
    std::lock_guard lock(mutex);
    ++count;
  }
  void done() {
    std::lock_guard lock(mutex);
    --count;
    cv.notify_all();
  }
  void wait_all() {
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return count == 0; });
  }
};

void print_line(const std::string& line) { core::log::stdout_line(line); }
void print_pieces(std::initializer_list<std::string_view> pieces) { core::log::stdout_joined(pieces); }

class PrintingResponder final : public core::Responder {
 public:
  PrintingResponder(int n, Pending& pending) : n_(n), pending_(pending) {}
  void resolve(std::string value_json) override { finish(true, value_json); }
  void reject(std::string error_json) override { finish(false, error_json); }

 private:
  void finish(bool ok, const std::string& json) {
    core::JsonWriter w;
    w.begin_object().key("reply").number(n_).key("ok").boolean(ok).key(ok ? "value" : "error").raw(json).end_object();
    print_line(w.take());
    pending_.done();
  }
  int n_;
  Pending& pending_;
};

core::Payload payload_of(const nlohmann::json& line) {
  if (auto it = line.find("bytes"); it != line.end()) {
    core::Bytes bytes;
    for (const auto& b : *it) bytes.push_back(b.get<std::uint8_t>());
    return core::Payload(std::move(bytes));
  }
  if (auto it = line.find("args"); it != line.end()) return core::Payload(*it);
  return core::Payload(nlohmann::json::object());
}

// IDLE:INTERVAL:PROBES, seconds and a count.
bool parse_keep_alive(const char* text, vorlane::phone::KeepAlive& out) {
  unsigned idle = 0, interval = 0;
  int probes = 0;
  if (std::sscanf(text, "%u:%u:%d", &idle, &interval, &probes) != 3) return false;
  out = {std::chrono::seconds(idle), std::chrono::seconds(interval), probes};
  return true;
}

// Applies the test-only options; false on an unknown or incomplete one.
bool apply_options(int argc, char** argv, vorlane::ManagedServerState& state) {
  vorlane::ClientSettings http;
  bool http_changed = false;
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if ((option == "--resolve" || option == "--cacert") && i + 1 < argc) {
      if (option == "--resolve") http.resolve.emplace_back(argv[++i]);
      if (option == "--cacert") http.ca_file = argv[++i];
      http_changed = true;
    } else if (option == "--allow-loopback") {
      state.options().peer_policy = vorlane::PeerPolicy(vorlane::LoopbackPeers::allowed);
    } else if (option == "--handshake-timeout" && i + 1 < argc) {
      state.options().handshake_timeout = std::chrono::milliseconds(std::stoll(argv[++i]));
    } else if (option == "--max-connections" && i + 1 < argc) {
      state.options().max_connections = std::stoull(argv[++i]);
    } else if (option == "--links-per-phone" && i + 1 < argc) {
      state.options().links_per_phone = std::stoull(argv[++i]);
    } else if (option == "--keep-alive" && i + 1 < argc && parse_keep_alive(argv[i + 1], state.options().keep_alive)) {
      ++i;
    } else if (option == "--fetch-timeout" && i + 1 < argc) {
      http.total_timeout = std::chrono::milliseconds(std::stoll(argv[++i]));
      http_changed = true;
    } else {
      std::fprintf(stderr, "vorlane-call: unknown or incomplete option %s\n", option.c_str());
      return false;
    }
  }
  if (http_changed) vorlane::set_http_client_settings(std::move(http));
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  core::raise_descriptor_limit();
  vorlane::ManagedServerState state;
  if (!apply_options(argc, argv, state)) return 2;
  core::log::init({});
  core::Runtime runtime;
  harness::HeadlessApp app(print_pieces);
  vorlane::CommandContext ctx{&app, &state, &runtime};
  Pending pending;

  std::string text;
  int n = 0;
  while (std::getline(std::cin, text)) {
    if (text.find_first_not_of(" \t\r") == std::string::npos) continue;
    nlohmann::json line;
    try {
      line = nlohmann::json::parse(text);
    } catch (const std::exception& e) {
      std::fprintf(stderr, "vorlane-call: not a JSON line: %s\n", e.what());
      return 2;
    }
    const int id = ++n;
    core::Call call;
    call.name = line.value("cmd", std::string());
    call.payload = payload_of(line);
    call.window_label = "main";
    call.responder = std::make_shared<PrintingResponder>(id, pending);
    pending.add();
    auto responder = call.responder;
    const std::string name = call.name;
    if (!vorlane::dispatch_command(std::move(call), ctx)) {
      responder->reject(core::json_string("Command " + name + " not found"));
    }
  }
  pending.wait_all();
  std::fflush(stdout);
  // Tasks still running (a mobile server) end with the process.
  _exit(0);
}
