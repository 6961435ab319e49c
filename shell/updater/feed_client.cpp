/*
 * Performs one HTTPS GET for the updater and turns the client's response into a result. feed_get
 * fills a platform::http::Request from FeedClientSettings, choosing the time-outs by transfer
 * kind, and awaits platform::http::get. It then maps cancellation and transport failures to error
 * texts and otherwise returns status, length and body. on_head and on_chunk are passed straight to
 * the client for progress.
 */
#include "shell/updater/feed_client.h"

#include <fmt/format.h>

namespace shell::updater {

boost::asio::awaitable<core::Result<FeedResponse>> feed_get(boost::asio::io_context& io, std::string url,
                                                            std::string accept, FeedTransfer kind,
                                                            const FeedClientSettings& settings, OnHead on_head,
                                                            OnChunk on_chunk) {
  platform::http::Request request;
  request.url = std::make_shared<const std::string>(url);
  request.user_agent = settings.user_agent;
  request.headers = {"Accept: " + accept};
  request.https_only = true;
  request.pool = platform::http::Pool::user;
  request.connect_timeout = settings.connect_timeout;
  // A manifest gets only the total limit. An installer gets installer_timeout overall and reuses
  // total_timeout as its stall limit, so with the defaults it may run for ten minutes but may not
  // go thirty seconds without data.
  if (kind == FeedTransfer::manifest) {
    request.total_timeout = settings.total_timeout;
  } else {
    request.total_timeout = settings.installer_timeout;
    request.stall_timeout = settings.total_timeout;
  }
  request.max_body_bytes = settings.max_body_bytes;
  if (settings.ca_file) request.ca_file = *settings.ca_file;
  request.on_head = std::move(on_head);
  request.on_chunk = std::move(on_chunk);

  auto pending = platform::http::get(io, std::move(request));
  platform::http::Response r = co_await std::move(pending);
  if (r.cancelled) co_return core::err(std::string("the request was cancelled"));
  // An answer with a head but a non-2xx status is not an error here: it returns as a FeedResponse
  // for the caller to judge by its status. A 2xx answer counts as failed when the client still
  // reports a failure.
  const bool failed =
      !r.head_received || (r.status >= 200 && r.status <= 299 && r.failure != platform::http::Failure::none);
  if (failed) {
    // The detailed text is preferred; error_text is used only when no detail was given.
    const std::string& detail = r.error_detail.empty() ? r.error_text : r.error_detail;
    // The hop that failed: a refused one, else the last one requested.
    const std::string& hop = !r.refused_url.empty() ? r.refused_url : !r.final_url.empty() ? r.final_url : url;
    co_return core::err(fmt::format("error sending request for url ({}): {}", hop, detail));
  }
  co_return FeedResponse{r.status, r.content_length, std::move(r.body)};
}

}  // namespace shell::updater
