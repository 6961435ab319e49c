/*
 * Runs one GET for an invoice page through the process's HTTP client and turns the response into a
 * decoded page or a FetchError with a user-facing text. Each fetch reads a snapshot of the current
 * settings, so replacing them affects only later fetches. Failures are sorted in order: no head, a
 * failing status, a page refused at its head, a body read failure, then an over-budget UTF-8
 * repair.
 */
#include "app/portal/invoice_fetch.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "app/portal/fetch_texts.h"
#include "app/portal/zra_domain.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "platform/http/client.h"
#include "platform/http/status_text.h"
#include "platform/text/utf8.h"

namespace vorlane {

namespace {

constexpr std::string_view kTarget = "vorlane_lib::utils::http";
constexpr const char* kUserAgent =
    "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) Chrome/120.0.0.0 "
    "Safari/537.36";

// The settings with the one budget that the bodies of other devices' links share under them.
struct Configured {
  // The others' body budget is made once per settings object, so every phone fetch started under
  // the same settings draws on one shared budget.
  explicit Configured(ClientSettings s)
      : settings(std::move(s)), others_budget(platform::http::BodyBudget::make(settings.others_body_budget)) {}
  ClientSettings settings;
  std::shared_ptr<platform::http::BodyBudget> others_budget;
};

std::mutex settings_mutex;
std::shared_ptr<const Configured>& current_settings() {
  static std::shared_ptr<const Configured> settings = std::make_shared<const Configured>(ClientSettings{});
  return settings;
}

// Copies the shared pointer under the lock; the caller then reads its snapshot unlocked, and the
// snapshot stays alive even if the settings are replaced meanwhile.
std::shared_ptr<const Configured> configured() {
  std::lock_guard lock(settings_mutex);
  return current_settings();
}

// The client error in its detailed form, written in pieces: it holds the link.
void log_send_failure(const platform::http::Response& r, std::string_view url) {
  constexpr std::string_view kHead = "http: request failed: error sending request for url (";
  if (r.refusal != platform::http::Refusal::none) {
    core::log::error(kTarget, {kHead, url, "): ", r.refused_url, " refused: ", r.error_detail});
    return;
  }
  const std::string code = fmt::format(" (curl error {}): ", r.error_number);
  core::log::error(kTarget, {kHead, url, "): ", r.error_text, code, r.error_detail});
}

core::Err<FetchError> send_failure(const platform::http::Response& r, std::string_view url) {
  log_send_failure(r, url);
  FetchError e;
  // An address refusal leaves refused_hop empty, so callers report it as a fetch failure naming
  // the host and address, not as a domain rejection.
  if (r.refusal == platform::http::Refusal::address) {
    e.text = http_texts::refused_address(r.refused_host, r.refused_address);
    return core::Err<FetchError>{std::move(e)};
  }
  // Any other refusal keeps the refused URL, which fetch_invoice turns into a domain rejection;
  // the text still comes from the failure kind below.
  if (r.refusal != platform::http::Refusal::none) e.refused_hop = r.refused_url;
  if (r.failure == platform::http::Failure::unreachable) {
    e.text = http_texts::kCouldNotReach;
  } else if (r.failure == platform::http::Failure::timed_out) {
    e.text = http_texts::kTimedOut;
  } else {
    e.text = http_texts::network_error(r.error_detail);
  }
  return core::Err<FetchError>{std::move(e)};
}

core::Err<FetchError> failure(std::string text) {
  return core::Err<FetchError>{FetchError{std::move(text), std::nullopt}};
}

// The page's body as UTF-8, taken over when it is well-formed; a repaired copy, which may
// hold three bytes for each one, is counted against the body's budget while both exist.
core::Result<std::string> decoded(platform::http::Response& r,
                                  const std::shared_ptr<platform::http::BodyBudget>& budget) {
  if (platform::text::is_valid_utf8(r.body)) return std::move(r.body);
  // Before decoding, the lease grows to cover the body plus a repaired copy of up to three bytes
  // per byte, so a 1000-byte body needs 4000 counted bytes; if the budget refuses, the fetch fails
  // with its passed text.
  if (!r.body_lease.resize(std::uint64_t{4} * r.body.size())) return core::err(budget->passed_text());
  std::string html = platform::text::decode_utf8_lossy(r.body);
  // Swapping with an empty string frees the body's storage, after which the lease shrinks to the
  // repaired copy alone.
  std::string().swap(r.body);
  r.body_lease.resize(html.size());
  return html;
}

}  // namespace

// Builds the new Configured, and with it a fresh others' budget, outside the lock; fetches already
// running keep the old one.
void set_http_client_settings(ClientSettings next) {
  auto shared = std::make_shared<const Configured>(std::move(next));
  std::lock_guard lock(settings_mutex);
  current_settings() = std::move(shared);
}

boost::asio::awaitable<core::Result<FetchedPage, FetchError>> fetch_html(core::Runtime& runtime,
                                                                         std::shared_ptr<const std::string> url,
                                                                         FetchOptions options) {
  core::log::info(kTarget, {"http: sending GET to ", *url});
  const auto c = configured();
  const ClientSettings& s = c->settings;
  platform::http::Request request;
  request.url = url;
  request.user_agent = kUserAgent;
  request.connect_timeout = s.connect_timeout;
  request.total_timeout = s.total_timeout;
  request.ca_file = s.ca_file;
  request.resolve = s.resolve;
  request.allow_peer = std::move(options.allow_peer);
  // A phone's link uses the others' pool, is checked whole, and shares the others' body budget; a
  // user's request leaves body_budget unset.
  const bool from_other_device = options.origin == Origin::phone;
  request.pool = from_other_device ? platform::http::Pool::others : platform::http::Pool::user;
  request.whole_link = from_other_device;
  if (from_other_device) request.body_budget = c->others_budget;
  if (options.portal_pages_only) request.page_host_allowed = [](std::string_view host) { return is_zra_host(host); };

  // Kept before the request is moved, since decoded() needs the same budget to count a repaired
  // copy.
  const auto budget = request.body_budget;
  // Named outside the co_await: see the GCC 12 note in core/runtime/runtime.h.
  auto pending = platform::http::get(runtime.io(), std::move(request));
  platform::http::Response r = co_await std::move(pending);
  // A cancelled transfer throws operation_aborted, so the awaiting coroutine unwinds instead of
  // returning an error text.
  if (r.cancelled) throw boost::system::system_error(boost::asio::error::operation_aborted);
  if (!r.head_received) co_return send_failure(r, *url);

  FetchedPage page;
  page.final_url = std::move(r.final_url);
  core::log::info(kTarget,
                  {"http: response status=", platform::http::status_text(r.status), ", final_url=", page.final_url});
  // The status is checked before the page refusal, so a 404 from a foreign host reads as an HTTP
  // error, not as a domain rejection.
  if (auto text = http_texts::status_failure(r.status)) co_return failure(std::move(*text));
  if (r.page_refused) {
    co_return core::Err<FetchError>{FetchError{domain_rejection(page.final_url), page.final_url}};
  }
  if (r.failure != platform::http::Failure::none) co_return failure(http_texts::body_read_failed(r.error_detail));

  auto html = decoded(r, budget);
  if (!html) co_return failure(http_texts::body_read_failed(html.error()));
  page.html = std::move(*html);
  // The lease moves into the page, so its bytes stay counted against the budget until the caller
  // drops the page.
  page.held = std::move(r.body_lease);
  core::log::info(kTarget, fmt::format("http: received {} bytes of HTML", page.html.size()));
  co_return page;
}

}  // namespace vorlane
