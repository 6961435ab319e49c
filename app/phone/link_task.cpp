#include "app/phone/link_task.h"

#include <exception>
#include <string>

#include "app/phone/log_target.h"
#include "app/phone/mobile_events.h"
#include "app/portal/invoice_fetch.h"
#include "app/portal/page_parser.h"
#include "app/portal/zra_domain.h"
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
  job.app->emit(kInvoiceError, error_payload(*job.url, error));
}

// Fetch, host check, parse, report: every outcome reports itself.
boost::asio::awaitable<void> fetch_check_parse(LinkJob& job) {
  // Named outside the co_await: see the GCC 12 note in core/runtime/runtime.h.
  auto fetch = fetch_html(*job.runtime, job.url,
                          FetchOptions{.allow_peer = job.peer_policy.predicate(), .portal_pages_only = true});
  auto fetched = co_await std::move(fetch);
  if (!fetched && fetched.error().refused_hop) {
    // A page from outside the domain, refused at its head, or a hop URL parsers read
    // apart: rejected like a foreign host, naming the hop that was refused.
    const std::string& hop = *fetched.error().refused_hop;
    core::log::warn(kLogTarget, {"Mobile URL domain rejected: final_url=", hop});
    co_await report_error(job, domain_rejection(hop));
    co_return;
  }
  if (!fetched) {
    core::log::error(kLogTarget, "Mobile invoice fetch error: " + fetched.error().text);
    co_await report_error(job, fetched.error().text);
    co_return;
  }
  if (!is_zra_domain(fetched->final_url)) {
    core::log::warn(kLogTarget, {"Mobile URL domain rejected: final_url=", fetched->final_url});
    co_await report_error(job, domain_rejection(fetched->final_url));
    co_return;
  }
  // CPU work of any length: on the phones' blocking threads, so that neither the workers nor
  // the user's commands wait for it.
  auto parse = [&html = fetched->html, &url = *job.url] { return parse_invoice_html(html, url); };
  auto parsing = job.runtime->blocking(parse, core::BlockingShare::others);
  auto invoice = co_await std::move(parsing);
  if (!invoice) {
    core::log::error(kLogTarget, "Mobile invoice parse error: " + invoice.error());
    co_await report_error(job, invoice.error());
    co_return;
  }
  core::log::info(kLogTarget, "Mobile invoice parsed: " + invoice->company_name + " - " + invoice->invoice_number);
  co_await leave_in_flight(*job.in_flight, *job.url);
  core::JsonWriter invoice_json;
  write_invoice_data(*invoice, invoice_json);
  job.app->emit(kInvoiceReceived, received_payload(*job.url, invoice_json.text()));
}

}  // namespace

boost::asio::awaitable<void> run_link_steps(LinkJob job, LinkSteps steps) {
  std::exception_ptr escaped;
  try {
    auto running = steps(job);
    co_await std::move(running);
  } catch (...) {
    escaped = std::current_exception();
  }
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
