// The shared HTTP client and the invoice page fetch.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "src/lib/result.h"

namespace shell {
class Runtime;
}

namespace vorlane {

struct FetchedPage {
  std::string html;       // the body decoded as UTF-8, U+FFFD for invalid sequences
  std::string final_url;  // the address after redirects, serialised WHATWG-style
};

struct FetchError {
  std::string text;           // one of the fetch's user-facing failure texts
  bool peer_refused = false;  // a connection was refused by FetchOptions::allow_peer
};

struct FetchOptions {
  // Asked for every address a connection is about to be opened to (first request and
  // every redirect); false refuses the connection. Empty: every address is allowed.
  std::function<bool(const sockaddr* address, socklen_t length)> allow_peer;
};

// What the process-wide client applies to every transfer. The defaults are the product's;
// tests replace them with short time-outs, their own CA and name overrides.
struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};  // name lookup, TCP and TLS set-up
  std::chrono::milliseconds total_timeout{30'000};    // from connecting to the last body byte
  std::string ca_file;                                // trust anchors; empty: the system's
  std::vector<std::string> resolve;                   // "HOST:PORT:ADDR" name overrides
};

// Test seam: the settings of the following fetches (the client itself stays the one).
void set_http_client_settings(ClientSettings settings);

// One GET through the process-wide client; the transfer runs on the runtime's blocking
// pool. Dropping the awaiting task is safe.
boost::asio::awaitable<Result<FetchedPage, FetchError>> fetch_html(shell::Runtime& runtime, std::string url,
                                                                   FetchOptions options = {});

}  // namespace vorlane
