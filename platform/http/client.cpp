/*
 * Runs one GET as a chain of single-hop transfers on the pool's engine, checking each address's
 * size, parsing it and vetting its host before it is requested, and each Location before it is
 * followed. Every hop shares the request through one shared_ptr and one deadline measured from the
 * call. Outcomes are folded into a Response: libcurl codes become Failure classes, policy stops
 * become Refusals, and a refused page or a non-2xx status counts as a read that did not fail.
 */
#include "platform/http/client.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/format.h>
#include <boost/asio/use_awaitable.hpp>

#include "platform/http/engine.h"
#include "platform/url/url.h"

namespace platform::http {

namespace asio = boost::asio;
using Clock = std::chrono::steady_clock;

namespace {

// A refused Location as the rejection shows it: control characters percent-encoded.
std::string displayable(std::string_view location) {
  std::string out;
  for (char c : location) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b == 0x7F) {
      // Each such byte becomes three characters; a line feed, 0x0A, shows as %0A.
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

std::string lower(std::string s) {
  // Taking unsigned char keeps std::tolower defined for bytes above 0x7F.
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The host libcurl itself reads in the address it requested.
std::string curl_host_of(const std::string& effective_url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> url(curl_url(), curl_url_cleanup);
  // Any parse or lookup failure gives an empty string, which the caller compares with the hop's
  // host.
  if (!url || curl_url_set(url.get(), CURLUPART_URL, effective_url.c_str(), 0) != CURLUE_OK) return {};
  char* host = nullptr;
  if (curl_url_get(url.get(), CURLUPART_HOST, &host, 0) != CURLUE_OK || host == nullptr) return {};
  std::string out = host;
  // The host is libcurl's allocation, so it is copied and then freed with curl_free.
  curl_free(host);
  return lower(std::move(out));
}

// At least 1 ms, so a zero or negative duration never reaches libcurl as 0 or below.
long milliseconds(std::chrono::milliseconds d) { return static_cast<long>(std::max<std::int64_t>(d.count(), 1)); }

// How callers tell a failure with `code` apart. `connected`: the hop had its connection
// established; `out_of_time`: the total time-out ran out, not the connect one.
Failure failure_of(CURLcode code, bool connected, bool out_of_time) {
  switch (code) {
    case CURLE_OK: return Failure::none;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
    case CURLE_PROXY:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS: return Failure::unreachable;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    // A send or receive error before the connection was established counts as unreachable; after
    // it, as some other failure.
    case CURLE_GOT_NOTHING: return connected ? Failure::other : Failure::unreachable;
    // A time-out counts as unreachable only when it struck while connecting and the total time had
    // not run out, as when the 10 s connect time-out of a 30 s request ends it.
    case CURLE_OPERATION_TIMEDOUT: return connected || out_of_time ? Failure::timed_out : Failure::unreachable;
    default: return Failure::other;
  }
}

// Records the outcome `code` in the terms callers read.
void record(Response& r, CURLcode code, std::string detail, bool connected = false, bool out_of_time = false) {
  r.failure = failure_of(code, connected, out_of_time);
  r.error_number = static_cast<int>(code);
  r.error_text = curl_easy_strerror(code);
  r.error_detail = std::move(detail);
}

void refuse(Response& r, Refusal why, std::string url, std::string detail) {
  r.refusal = why;
  // Only an address refusal reads as unreachable; an ambiguous address is some other failure.
  r.failure = why == Refusal::address ? Failure::unreachable : Failure::other;
  r.refused_url = std::move(url);
  r.error_detail = std::move(detail);
}

// Fails `r` as libcurl fails a URL longer than it takes.
void fail_too_long(Response& r) {
  // Cleared because the address was too long to request, as Response::final_url promises.
  r.final_url.clear();
  record(r, CURLE_FAILED_INIT, detail::setup_error("CURLOPT_URL", CURLE_BAD_FUNCTION_ARGUMENT));
}

}  // namespace

asio::awaitable<Response> get(asio::io_context& io, Request request) {
  const auto started = Clock::now();
  auto shared = std::make_shared<const Request>(std::move(request));
  auto& engine = asio::use_service<detail::Pools>(io).of(shared->pool);
  Response response;
  if (shared->whole_link) {
    if (const auto at = shared->url->find_first_of("\t\n\r"); at != std::string::npos) {
      record(response, CURLE_URL_MALFORMAT,
             fmt::format("Failed to parse the link: it holds a {}", (*shared->url)[at] == '\t' ? "tab" : "line break"));
      co_return response;
    }
  }
  // Counted before it is parsed: a link too long to request is never copied.
  if (const auto size = url::serialized_size(*shared->url); size && *size > kMaxUrlBytes) {
    fail_too_long(response);
    co_return response;
  }
  auto url = url::parse(*shared->url);
  if (!url) {
    record(response, CURLE_URL_MALFORMAT, "builder error: " + url.error());
    co_return response;
  }
  const auto total = shared->total_timeout;
  std::optional<Clock::time_point> deadline;
  // A zero total time-out leaves no deadline, so hops are bounded by the connect and stall limits
  // only.
  if (total.count() > 0) deadline = started + total;
  // followed counts the redirects taken: with kMaxRedirects at 10, ten are followed and the
  // eleventh redirect fails.
  for (int followed = 0;; ++followed) {
    // Checked again on every hop, since a redirect resolved against the current address can grow
    // past the limit.
    if (url->serialized_size() > kMaxUrlBytes) {
      fail_too_long(response);
      co_return response;
    }
    response.final_url = url->serialize();
    // Checked before each hop so that a redirect chain that used up the time ends without another
    // connection, and reads as timed_out.
    if (deadline && Clock::now() >= *deadline) {
      record(response, CURLE_OPERATION_TIMEDOUT,
             fmt::format("Operation timed out after {} milliseconds before the next redirect", total.count()),
             /*connected=*/false, /*out_of_time=*/true);
      co_return response;
    }
    // Asked with this hop's parsed host before the hop runs; the engine acts on the answer only
    // when a 2xx head arrives.
    const bool page_allowed = !shared->page_host_allowed || shared->page_host_allowed(url->host);
    // The address is moved into the hop and comes back as r.url, so a long address is never
    // copied.
    detail::Hop hop{std::move(response.final_url), shared, milliseconds(shared->connect_timeout), deadline,
                    page_allowed};
    auto pending = engine.async_perform(std::move(hop), asio::use_awaitable);
    detail::HopResult r = co_await std::move(pending);
    // Only cancelled is set; the rest of the response stays empty.
    if (r.cancelled) {
      response.cancelled = true;
      co_return response;
    }
    const bool out_of_time = total.count() > 0 && Clock::now() - started >= total;
    response.final_url = std::move(r.url);
    const std::string& target = response.final_url;
    if (r.peer_refused) {
      response.refused_peer = r.refused_peer;
      response.refused_host = url->host;
      response.refused_address = std::move(r.refused_address);
      refuse(response, Refusal::address, target,
             fmt::format("connection to {} refused by the address policy", r.refused_peer));
      co_return response;
    }
    // libcurl's own reading of the address it requested must name the same host as ours, or
    // nothing from that hop is used.
    if ((r.head_received || r.redirect) && curl_host_of(r.effective_url) != lower(url->host)) {
      refuse(response, Refusal::ambiguous, target, "libcurl read another host in " + r.effective_url);
      co_return response;
    }
    if (r.redirect) {
      if (followed == kMaxRedirects) {
        record(response, CURLE_TOO_MANY_REDIRECTS, fmt::format("Maximum ({}) redirects followed", kMaxRedirects));
        co_return response;
      }
      // Checked on the raw Location before it is resolved against the current address.
      if (url::is_ambiguous(r.location)) {
        refuse(response, Refusal::ambiguous, displayable(r.location),
               "redirect to an address that URL parsers read differently");
        co_return response;
      }
      // A relative Location resolves against the hop that redirected.
      auto next = url::parse(r.location, *url);
      if (!next) {
        record(response, CURLE_URL_MALFORMAT,
               fmt::format("redirect to `{}` is not followed: {}", displayable(r.location), next.error()));
        co_return response;
      }
      url = std::move(next);
      continue;
    }
    response.head_received = r.head_received;
    response.status = r.status;
    response.content_length = r.content_length;
    response.body_too_large = r.body_too_large;
    response.body = std::move(r.body);
    response.body_lease = std::move(r.body_lease);
    response.page_refused = r.page_refused;
    // The hop's own code is recorded first; the steps below only replace its detail, or reset it
    // to success for a refused page or a non-2xx status.
    record(response, r.code, std::move(r.error_detail), r.connection_open, out_of_time);
    // The budget's message wins over the size one, since a read ended by the budget also sets
    // body_too_large.
    if (r.over_budget) {
      response.error_detail = shared->body_budget->passed_text();
    } else if (r.body_too_large) {
      response.error_detail =
          fmt::format("response body is larger than the limit of {} MiB", shared->max_body_bytes >> 20);
    } else if (!r.framing_error.empty()) {
      response.error_detail = std::move(r.framing_error);
    }
    // Refused by its host before the body: that is no failure of the read.
    if (r.page_refused) record(response, CURLE_OK, {});
    // A failed status ends the hop before its body: that is no failure of the read.
    if (r.head_received && (r.status < 200 || r.status > 299)) {
      record(response, CURLE_OK, {});
    }
    co_return response;
  }
}

}  // namespace platform::http
