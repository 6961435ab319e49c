#include "app/portal/invoice_fetch.h"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <boost/asio/error.hpp>
#include <boost/system/system_error.hpp>

#include "app/portal/fetch_texts.h"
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

std::mutex settings_mutex;
std::shared_ptr<const ClientSettings>& current_settings() {
  static std::shared_ptr<const ClientSettings> settings = std::make_shared<const ClientSettings>();
  return settings;
}

std::shared_ptr<const ClientSettings> settings() {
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

}  // namespace

void set_http_client_settings(ClientSettings next) {
  auto shared = std::make_shared<const ClientSettings>(std::move(next));
  std::lock_guard lock(settings_mutex);
  current_settings() = std::move(shared);
}

boost::asio::awaitable<core::Result<FetchedPage, FetchError>> fetch_html(core::Runtime& runtime,
                                                                         std::shared_ptr<const std::string> url,
                                                                         FetchOptions options) {
  core::log::info(kTarget, {"http: sending GET to ", *url});
  const auto s = settings();
  platform::http::Request request;
  request.url = url;
  request.user_agent = kUserAgent;
  request.connect_timeout = s->connect_timeout;
  request.total_timeout = s->total_timeout;
  request.ca_file = s->ca_file;
  request.resolve = s->resolve;
  request.allow_peer = std::move(options.allow_peer);
  // Only another device's links come with an address policy.
  request.pool = request.allow_peer ? platform::http::Pool::others : platform::http::Pool::user;

  // Named outside the co_await: see the GCC 12 note in core/runtime/runtime.h.
  auto pending = platform::http::get(runtime.io(), std::move(request));
  platform::http::Response r = co_await std::move(pending);
  if (r.cancelled) throw boost::system::system_error(boost::asio::error::operation_aborted);
  if (!r.head_received) co_return send_failure(r, *url);

  FetchedPage page;
  page.final_url = std::move(r.final_url);
  core::log::info(kTarget,
                  {"http: response status=", platform::http::status_text(r.status), ", final_url=", page.final_url});
  if (auto text = http_texts::status_failure(r.status)) co_return failure(std::move(*text));
  if (r.failure != platform::http::Failure::none) co_return failure(http_texts::body_read_failed(r.error_detail));

  page.html = platform::text::decode_utf8_lossy(r.body);
  r.body = {};
  core::log::info(kTarget, fmt::format("http: received {} bytes of HTML", page.html.size()));
  co_return page;
}

}  // namespace vorlane
