// The process's HTTP client: GET requests driven by the io_context of the awaiting task, so
// a transfer holds no thread while it waits. Redirects are followed here, one hop at a time,
// so that the transfer library only ever gets URLs this module serialised and every hop can
// be vetted. The library itself stays behind this header.
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include "platform/http/body_budget.h"

namespace platform::http {

inline constexpr std::size_t kMaxBodyBytes = 64u << 20;
inline constexpr int kMaxRedirects = 10;
// The transfer library refuses longer URLs (a limit its headers do not export); such a
// request fails as the library would fail it, without the URL being parsed or copied.
inline constexpr std::size_t kMaxUrlBytes = 8'000'000;

// Which connection pool a transfer draws on. Each pool has a connection limit of its own,
// so links that other devices send, however many of them stall, never take a connection
// the user's own fetches need.
enum class Pool {
  others,  // transfers another device asked for (links a phone sends)
  user,    // what the user asked for: the desktop fetch, the update feed
};

// Asked for every address a connection is about to be opened to or reused for; false
// refuses it.
using PeerFilter = std::function<bool(const sockaddr* address, socklen_t length)>;

struct Request {
  // Parsed as a WHATWG URL; what the transfer library gets is its serialisation. Shared, so
  // that a long link is never copied for a request.
  std::shared_ptr<const std::string> url;
  // Set: a tab or line break inside `url` fails the request, where URL parsing would drop
  // it and so join the text around it into one address.
  bool whole_link = false;
  std::string user_agent;
  std::vector<std::string> headers;                   // extra header lines, "Name: value"
  Pool pool = Pool::others;                           // the connections it may take
  bool https_only = false;                            // first request and every redirect
  std::chrono::milliseconds connect_timeout{10'000};  // per connection: lookup, TCP, TLS
  std::chrono::milliseconds total_timeout{30'000};    // from the call, queueing and redirects included; 0: none
  std::chrono::milliseconds stall_timeout{0};         // no byte for this long ends it; 0: no such limit
  std::size_t max_body_bytes = kMaxBodyBytes;
  // Set: the body counts against it from its first byte until Response::body_lease ends,
  // and a body that would take it past its limit ends the read (body_too_large).
  std::shared_ptr<BodyBudget> body_budget;
  // Set: a 2xx head from a host it refuses ends the request before the body is read
  // (Response::page_refused). Asked with the normalised host of the hop that answered.
  std::function<bool(std::string_view host)> page_host_allowed;
  std::string ca_file;               // trust anchors; empty: the system's
  std::vector<std::string> resolve;  // "HOST:PORT:ADDR" name overrides (tests)
  // Set: every connection is checked, and no proxy is used, since a proxy would be the
  // only peer the check could see.
  PeerFilter allow_peer;
  std::function<void(std::optional<std::uint64_t> content_length)> on_head;  // a 2xx head arrived
  std::function<void(std::size_t bytes)> on_chunk;                           // a piece of its body
};

enum class Refusal {
  none,
  ambiguous,  // a redirect that another URL parser could read apart from ours
  address,    // the peer filter refused every address of the hop
};

// What a failed request or body read came to, as far as callers tell failures apart.
enum class Failure {
  none,
  unreachable,  // name lookup, TCP or TLS set-up failed (or its time-out ran out), or the peer filter refused
  timed_out,    // any other time-out: the total one, or one once connected
  other,
};

struct Response {
  bool cancelled = false;      // the awaiting task was cancelled; nothing else is set
  bool head_received = false;  // a final response head arrived (one that was not followed)
  long status = 0;
  // The serialised address of the final response, or of the failing hop (empty when that
  // was too long to request).
  std::string final_url;
  std::optional<std::uint64_t> content_length;
  std::string body;              // a 2xx response's whole body; other statuses are never read
  BodyBudget::Lease body_lease;  // what `body` holds of Request::body_budget
  bool page_refused = false;     // a 2xx head came from a host page_host_allowed refused

  // Failures: of the request when no head arrived, else of the body read.
  Failure failure = Failure::none;
  int error_number = 0;      // the transfer library's number for it, as logs show it
  std::string error_text;    // the transfer library's text for that number
  std::string error_detail;  // the library's description, or ours
  bool body_too_large = false;

  Refusal refusal = Refusal::none;
  std::string refused_url;      // the hop that was refused, as it would have been requested
  std::string refused_peer;     // "ADDRESS:PORT", for an address refusal
  std::string refused_host;     // the refused hop's host, for an address refusal
  std::string refused_address;  // the address alone
};

// One GET, redirects (301, 302, 303, 307 and 308 only) included. Runs on `io`; cancelling
// the awaiting task's operation stops the transfer and releases what it holds.
boost::asio::awaitable<Response> get(boost::asio::io_context& io, Request request);

}  // namespace platform::http
