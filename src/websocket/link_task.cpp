/*
 * Removes the job's URL from the in-flight set under the set's async mutex, then emits an invoice
 * error event for that URL.
 */
#include "src/websocket/link_task.h"

#include "src/lib/app_handle.h"
#include "src/websocket/mobile_events.h"

namespace vorlane::websocket {

boost::asio::awaitable<void> process_mobile_url(LinkJob job) {
  {
    auto guard = co_await job.in_flight->mutex.lock();
    job.in_flight->urls.erase(job.url);
  }
  job.app->emit(kInvoiceError, error_payload(job.url, "not wired yet"));
}

}  // namespace vorlane::websocket
