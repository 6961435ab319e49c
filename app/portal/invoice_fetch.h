// The invoice page fetch over the process's HTTP client (platform/http): the fetch's
// settings, its failure texts and its log lines.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"

namespace core {
class Runtime;
}

namespace vorlane {

struct FetchedPage {
  std::string html;       // the body decoded as UTF-8, U+FFFD for invalid sequences
  std::string final_url;  // the address after redirects, serialised WHATWG-style
};

struct FetchError {
  std::string text;  // one of the fetch's user-facing failure texts
  // Set when a hop was refused before it was requested: a redirect that URL parsers read
  // apart, or an address FetchOptions::allow_peer refused. It is the address the fetch
  // would have gone to; callers report it as the final address.
  std::optional<std::string> refused_hop;
};

struct FetchOptions {
  // Asked for every address a connection is about to be opened to (first request and
  // every redirect); false refuses the connection. Set, the fetch also goes direct,
  // whatever proxy the environment names, and is taken for a link another device sent:
  // it draws on the connections kept for those, never on the user's own. Empty: every
  // address is allowed, and the fetch is the user's.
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

// One GET through the process's client on the runtime's io_context; no thread is held
// while it waits. Dropping the awaiting task is safe. The link is shared, never copied: a
// phone's link may be tens of megabytes long.
boost::asio::awaitable<core::Result<FetchedPage, FetchError>> fetch_html(core::Runtime& runtime,
                                                                         std::shared_ptr<const std::string> url,
                                                                         FetchOptions options = {});

}  // namespace vorlane
