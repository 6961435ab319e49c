// The shared HTTP client and the invoice page fetch.
#pragma once

#include <sys/socket.h>

#include <functional>
#include <string>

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

// One GET through the process-wide client; the transfer runs on the runtime's blocking
// pool. Dropping the awaiting task is safe.
boost::asio::awaitable<Result<FetchedPage, FetchError>> fetch_html(shell::Runtime& runtime, std::string url,
                                                                   FetchOptions options = {});

}  // namespace vorlane
