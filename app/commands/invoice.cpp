// The fetch_and_parse_invoice command: a decoded invoice link to an InvoiceData.
#include <fmt/format.h>

#include "app/calls/app_error.h"
#include "app/calls/command_table.h"
#include "app/portal/fetch_invoice.h"
#include "app/records/invoice.h"
#include "core/call/args.h"
#include "core/json/json_value.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"

namespace vorlane {

namespace {

constexpr std::string_view kCommand = "fetch_and_parse_invoice";

// Logs the page size both after a successful parse and after a parse failure, so the size is
// reported whenever a page arrived.
void print_fetched(std::size_t page_bytes) {
  core::log::stdout_line(fmt::format("[vorlane] fetched HTML: {} bytes", page_bytes));
}

// A fetch or domain failure becomes a Network error. A parse failure logs the page size, then
// falls through to the Parse error below. The text is moved out of the failure, which is why it is
// taken by non-const reference.
core::CommandReply failure_reply(InvoiceFailure& failure) {
  switch (failure.step) {
    case InvoiceFailure::Step::fetch:
    case InvoiceFailure::Step::domain: return core::CommandReply::error(AppError::Network(std::move(failure.text)));
    case InvoiceFailure::Step::parse: print_fetched(failure.page_bytes); break;
  }
  return core::CommandReply::error(AppError::Parse(std::move(failure.text)));
}

boost::asio::awaitable<core::CommandReply> fetch_and_parse_invoice(core::Payload payload, CommandContext ctx) {
  auto url = core::read_arg(payload, kCommand, "url", core::read_string);
  // A missing or non-string url is an argument failure, not an AppError.
  if (!url) co_return core::CommandReply::failure(url.error());
  core::log::stdout_joined({"[vorlane] fetch_and_parse_invoice called with url: ", *url});

  const auto link = std::make_shared<const std::string>(std::move(*url));
  auto fetching = fetch_invoice(*ctx.runtime, link, Origin::user);
  auto fetched = co_await std::move(fetching);
  // fetch_invoice reports its own failures in `fetched`. Only an exception reaches the escape
  // reply.
  if (!fetched) co_return failure_reply(fetched.error());
  print_fetched(fetched->page_bytes);
  const InvoiceData& invoice = fetched->invoice;
  core::log::stdout_line(
      fmt::format("[vorlane] parsed invoice: company={}, total={}", invoice.company_name, invoice.total));
  co_return core::CommandReply::value(invoice_to_json(invoice));
}

}  // namespace

void register_invoice_commands(CommandTable& table) {
  // No step is given because the Parse prefix already names it. A thrown cause "bad_alloc" reads
  // "Failed to parse invoice HTML: bad_alloc".
  table.add_task(std::string(kCommand), fetch_and_parse_invoice, {AppError::Parse, {}});
}

}  // namespace vorlane
