/*
 * Runs one phone link to a single outcome event. fetch_check_parse fetches and parses through
 * fetch_invoice and logs by failed step. It then removes the link from the in-flight set under its
 * lock and emits the received or error event. run_link_steps wraps any steps, so an escaping
 * exception also takes that removal and error path.
 */
#include "app/phone/link_task.h"

#include <exception>
#include <string>

#include "app/phone/log_target.h"
#include "app/phone/mobile_events.h"
#include "app/portal/fetch_invoice.h"
#include "app/records/invoice.h"
#include "core/json/json_writer.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "shell/api/app_handle.h"

namespace vorlane::phone {

namespace {

// The set's lock is held for the removal only.
boost::asio::awaitable<void> leave_in_flight(InFlightUrls& in_flight, std::string_view url) {
  auto guard = co_await in_flight.mutex.lock();
  in_flight.erase(url);
}

boost::asio::awaitable<void> report_error(LinkJob& job, std::string_view error) {
  co_await leave_in_flight(*job.in_flight, *job.url);
  // The link leaves the in-flight set before its event is emitted, in the same order as the
  // success path.
  job.app->emit(kInvoiceError, error_payload(*job.url, error));
}

// Fetch, host check, parse, report: every outcome reports itself.
boost::asio::awaitable<void> fetch_check_parse(LinkJob& job) {
  // Named outside the co_await: see the GCC 12 note in core/runtime/runtime.h.
  auto fetching = fetch_invoice(*job.runtime, job.url, Origin::phone, job.peer_policy.predicate());
  auto fetched = co_await std::move(fetching);
  if (!fetched) {
    const InvoiceFailure& failure = fetched.error();
    switch (failure.step) {
      case InvoiceFailure::Step::domain:
        core::log::warn(kLogTarget, {"Mobile URL domain rejected: final_url=", failure.rejected_url});
        break;
      case InvoiceFailure::Step::fetch:
        core::log::error(kLogTarget, "Mobile invoice fetch error: " + failure.text);
        break;
      case InvoiceFailure::Step::parse:
        core::log::error(kLogTarget, "Mobile invoice parse error: " + failure.text);
        break;
    }
    // Every step reports the failure's own text; only the log line tells the steps apart.
    co_await report_error(job, failure.text);
    co_return;
  }
  const InvoiceData& invoice = fetched->invoice;
  core::log::info(kLogTarget, "Mobile invoice parsed: " + invoice.company_name + " - " + invoice.invoice_number);
  co_await leave_in_flight(*job.in_flight, *job.url);
  core::JsonWriter invoice_json;
  write_invoice_data(invoice, invoice_json);
  job.app->emit(kInvoiceReceived, received_payload(*job.url, invoice_json.text()));
}

}  // namespace

boost::asio::awaitable<void> run_link_steps(LinkJob job, LinkSteps steps) {
  std::exception_ptr escaped;
  try {
    // The coroutine is created inside the try, so a throw while creating it, such as an allocation
    // failure, is caught too.
    auto running = steps(job);
    co_await std::move(running);
  } catch (...) {
    escaped = std::current_exception();
  }
  // The report is made outside the catch block because co_await is not allowed inside an exception
  // handler.
  if (!escaped) co_return;
  const std::string error = "Failed to process invoice link: " + core::exception_text(escaped);
  core::log::error(kLogTarget, "Mobile invoice processing error: " + error);
  co_await report_error(job, error);
}

boost::asio::awaitable<void> process_mobile_url(LinkJob job) {
  auto running = run_link_steps(std::move(job), fetch_check_parse);
  co_await std::move(running);
}

}  // namespace vorlane::phone
