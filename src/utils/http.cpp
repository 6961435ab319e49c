/*
 * Fetches a page over HTTP with libcurl. fetch_html checks the URL, runs the transfer on the
 * runtime's blocking pool through run_transfer, and maps the outcome to a FetchedPage or to a
 * FetchError carrying short text. The Transfer is shared by the awaiting coroutine, the
 * cancellation handler and the blocking job, and its cancel flag is how the async side stops the
 * blocking side. Failures are logged with the full curl diagnostic.
 */
#include "src/utils/http.h"

#include <exception>
#include <memory>

#include <boost/asio/append.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <fmt/format.h>

#include "platform/url/url.h"
#include "shell/log/log.h"
#include "shell/runtime/runtime.h"
#include "src/utils/http_client.h"
#include "src/utils/http_texts.h"
#include "platform/http/status_text.h"
#include "platform/text/utf8.h"

namespace vorlane {

namespace asio = boost::asio;
using http::Transfer;
using http::TransferOutcome;

namespace {

constexpr std::string_view kTarget = "vorlane_lib::utils::http";

// Cancels the transfer when the completion that would have resumed the fetch is
// destroyed unrun (the runtime shut down under it).
class CancelUnlessFinished {
 public:
  explicit CancelUnlessFinished(std::shared_ptr<Transfer> t) : transfer_(std::move(t)) {}
  // The defaulted move empties the source's pointer, so only the live copy can cancel. finished()
  // empties it on the normal path, so only a completion destroyed unrun cancels.
  CancelUnlessFinished(CancelUnlessFinished&& other) noexcept = default;
  ~CancelUnlessFinished() {
    if (transfer_) transfer_->cancel();
  }
  void finished() { transfer_.reset(); }

 private:
  std::shared_ptr<Transfer> transfer_;
};

// Performs the transfer on the blocking pool. A cancellation of the awaiting task only
// raises the transfer's flag: the blocking thread owns what it uses and stops soon after.
asio::awaitable<TransferOutcome> run_transfer(shell::Runtime& runtime, const std::shared_ptr<Transfer>& transfer) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(TransferOutcome)>(
      [&runtime](auto handler, std::shared_ptr<Transfer> transfer) {
        auto slot = asio::get_associated_cancellation_slot(handler);
        if (slot.is_connected()) slot.assign([transfer](asio::cancellation_type) { transfer->cancel(); });
        auto perform = [transfer] { return http::Client::shared().perform(*transfer); };
        asio::co_spawn(
            runtime.executor(), runtime.blocking(std::move(perform)),
            [&runtime, handler = std::move(handler), guard = CancelUnlessFinished(transfer)](
                std::exception_ptr error, TransferOutcome outcome) mutable {
              guard.finished();
              // Cleared before resuming, so a later cancellation cannot reach a handler that has
              // already completed.
              if (auto s = asio::get_associated_cancellation_slot(handler); s.is_connected()) s.clear();
              // An exception from the blocking job becomes an outcome with CURLE_FAILED_INIT and
              // the exception's text, so the fetch receives a failed outcome instead of the
              // exception.
              if (error) {
                outcome = TransferOutcome{};
                outcome.code = CURLE_FAILED_INIT;
                try {
                  std::rethrow_exception(error);
                } catch (const std::exception& e) {
                  outcome.error_detail = e.what();
                } catch (...) {
                  outcome.error_detail = "unknown failure";
                }
              }
              auto executor = asio::get_associated_executor(handler, runtime.executor());
              asio::dispatch(executor, asio::append(std::move(handler), std::move(outcome)));
            });
      },
      asio::use_awaitable, transfer);
}

// Decides whether the host could not be reached. A refusal by the address policy and any resolve,
// connect, proxy, TLS or certificate error count. Send, receive and empty-reply errors count only
// when no connection was open. A timeout counts only when no connection was open and
// total_time_spent tests false.
bool is_connection_failure(const TransferOutcome& o) {
  if (o.peer_refused) return true;
  switch (o.code) {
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
    case CURLE_SSL_INVALIDCERTSTATUS:
      return true;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
      return !o.connection_open;
    case CURLE_OPERATION_TIMEDOUT:
      return !o.connection_open && !o.total_time_spent;
    default:
      return false;
  }
}

std::string diagnostic(const TransferOutcome& o, std::string_view url) {
  if (o.peer_refused) {
    return fmt::format("error sending request for url ({}): connection to {} refused by the address policy", url,
                       o.refused_peer);
  }
  return fmt::format("error sending request for url ({}): {} (curl error {}): {}", url, curl_easy_strerror(o.code),
                     static_cast<int>(o.code), o.error_detail);
}

Err<FetchError> send_failure(const TransferOutcome& o, std::string_view url) {
  shell::log::error(kTarget, "http: request failed: " + diagnostic(o, url));
  FetchError e;
  e.peer_refused = o.peer_refused;
  // E.g. CURLE_OPERATION_TIMEDOUT with connection_open true gives kTimedOut, while with no
  // connection and no time spent it gives kCouldNotReach. Anything else gets the generic text
  // built from error_detail.
  if (is_connection_failure(o)) {
    e.text = http_texts::kCouldNotReach;
  } else if (o.code == CURLE_OPERATION_TIMEDOUT) {
    e.text = http_texts::kTimedOut;
  } else {
    e.text = http_texts::network_error(o.error_detail);
  }
  return Err<FetchError>{std::move(e)};
}

Err<FetchError> failure(std::string text) { return Err<FetchError>{FetchError{std::move(text)}}; }

std::string final_url_of(const TransferOutcome& o, const std::string& requested) {
  // Without redirects, the already serialized request URL is reused. Otherwise the effective URL
  // is normalized, or kept as plain text when it does not parse.
  if (o.redirects == 0) return requested;
  auto parsed = platform::url::parse(o.effective_url);
  return parsed ? parsed->serialize() : o.effective_url;
}

}  // namespace

void set_http_client_settings(ClientSettings settings) { http::Client::shared().set_settings(std::move(settings)); }

asio::awaitable<Result<FetchedPage, FetchError>> fetch_html(shell::Runtime& runtime, std::string url,
                                                            FetchOptions options) {
  shell::log::info(kTarget, "http: sending GET to " + url);
  http::Client::shared();

  auto parsed = platform::url::parse(url);
  if (!parsed) {
    TransferOutcome o;
    // An unparsable URL is handled as a failed transfer. It is logged and, being neither a
    // connection failure nor a timeout, returns the generic network text with the parser's
    // message.
    o.code = CURLE_URL_MALFORMAT;
    o.error_detail = "builder error: " + parsed.error();
    co_return send_failure(o, url);
  }
  const std::string requested = parsed->serialize();

  auto transfer = std::make_shared<Transfer>(requested, std::move(options));
  // Built apart from the co_await: GCC 12 mishandles by-value temporaries inside one.
  auto pending = run_transfer(runtime, transfer);
  TransferOutcome o = co_await std::move(pending);
  // A cancelled transfer ends the coroutine with operation_aborted instead of returning a result,
  // whatever the outcome holds.
  if (transfer->cancelled()) throw boost::system::system_error(asio::error::operation_aborted);

  // Without response headers the request itself failed. Past this point, failures are reported as
  // status or body faults.
  if (!o.head_received) co_return send_failure(o, url);

  FetchedPage page;
  page.final_url = final_url_of(o, requested);
  shell::log::info(kTarget, fmt::format("http: response status={}, final_url={}", platform::http::status_text(o.status),
                                        page.final_url));
  if (auto text = http_texts::status_failure(o.status)) co_return failure(std::move(*text));

  if (o.body_too_large) {
    co_return failure(http_texts::body_read_failed(
        fmt::format("response body is larger than the limit of {} MiB", http::kMaxBodyBytes >> 20)));
  }
  // Checked after status and size, so a curl error here means the body broke off after the headers
  // arrived.
  if (o.code != CURLE_OK) co_return failure(http_texts::body_read_failed(o.error_detail));

  page.html = platform::text::decode_utf8_lossy(o.body);
  o.body = {};
  shell::log::info(kTarget, fmt::format("http: received {} bytes of HTML", page.html.size()));
  co_return page;
}

}  // namespace vorlane
