// The invoice page fetch over the process's HTTP client (platform/http): the fetch's
// settings, its failure texts and its log lines.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "platform/http/body_budget.h"

namespace core {
class Runtime;
}

namespace vorlane {

struct FetchedPage {
  std::string html;       // the body decoded as UTF-8, U+FFFD for invalid sequences
  std::string final_url;  // the address after redirects, serialised WHATWG-style
  // Keeps the page counted against the budget of other devices' links until it is dropped.
  platform::http::BodyBudget::Lease held;
};

struct FetchError {
  std::string text;  // one of the fetch's user-facing failure texts
  // Set when a hop was refused: a redirect that URL parsers read apart, before it was
  // requested, or a page from outside the portal's domain, at its head
  // (FetchOptions::portal_pages_only). It is that hop's address; callers report it as the
  // final address. An address that allow_peer refused is a failure of its own: `text`
  // names the host and the address.
  std::optional<std::string> refused_hop;
};

// Whose link a fetch serves: the user's own, or one that another device (a phone) sent.
enum class Origin { user, phone };

struct FetchOptions {
  // A phone's link draws on the connections kept for other devices, never on the user's
  // own; its body counts against the budget that their bodies share; and a tab or line
  // break inside it fails it, since URL parsing would drop it and join two links into one.
  Origin origin = Origin::user;
  // Asked for every address a connection is about to be opened to (first request and
  // every redirect); false refuses the connection, and the fetch fails naming the host
  // and the address. Set, the fetch also goes direct, whatever proxy the environment names:
  // a proxy would be the only peer the check could see. Empty: every address is allowed.
  std::function<bool(const sockaddr* address, socklen_t length)> allow_peer;
  // Set: a page from a host outside the portal's domain ends the fetch when its head
  // arrives, before its body is read, as a refused hop whose address is the final one.
  bool portal_pages_only = false;
};

// What the process-wide client applies to every transfer. The defaults are the product's;
// tests replace them with short time-outs, their own CA and name overrides.
struct ClientSettings {
  std::chrono::milliseconds connect_timeout{10'000};  // name lookup, TCP and TLS set-up
  std::chrono::milliseconds total_timeout{30'000};    // from connecting to the last body byte
  std::string ca_file;                                // trust anchors; empty: the system's
  std::vector<std::string> resolve;                   // "HOST:PORT:ADDR" name overrides
  // What the bodies of other devices' links may hold together, while they are read and
  // until their pages are dropped; past it a read ends as too large.
  std::uint64_t others_body_budget = std::uint64_t{256} << 20;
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
