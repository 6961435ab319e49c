// The fetch_and_parse_invoice command: a decoded invoice link to an InvoiceData.
#include <fmt/format.h>

#include "app/calls/app_error.h"
#include "app/calls/command_table.h"
#include "app/portal/invoice_fetch.h"
#include "app/portal/page_parser.h"
#include "app/portal/zra_domain.h"
#include "app/records/invoice.h"
#include "core/call/args.h"
#include "core/json/json_value.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"

namespace vorlane {

namespace {

constexpr std::string_view kCommand = "fetch_and_parse_invoice";

boost::asio::awaitable<core::CommandReply> fetch_and_parse_invoice(core::Payload payload, CommandContext ctx) {
  auto url = core::read_arg(payload, kCommand, "url", core::read_string);
  if (!url) co_return core::CommandReply::failure(url.error());
  core::log::stdout_joined({"[vorlane] fetch_and_parse_invoice called with url: ", *url});

  const auto link = std::make_shared<const std::string>(std::move(*url));
  auto fetch = fetch_html(*ctx.runtime, link, FetchOptions{.allow_peer = {}, .portal_pages_only = true});
  auto page = co_await std::move(fetch);
  if (!page && page.error().refused_hop) {
    co_return core::CommandReply::error(AppError::Network(domain_rejection(*page.error().refused_hop)));
  }
  if (!page) co_return core::CommandReply::error(AppError::Network(std::move(page.error().text)));
  core::log::stdout_line(fmt::format("[vorlane] fetched HTML: {} bytes", page->html.size()));

  // A link may redirect anywhere; only a page served from the portal is parsed.
  if (!is_zra_domain(page->final_url))
    co_return core::CommandReply::error(AppError::Network(domain_rejection(page->final_url)));

  // The parse is CPU work of any length: it runs on the blocking pool, never on a worker.
  auto parse = [&html = page->html, &source = *link] { return parse_invoice_html(html, source); };
  auto parsing = ctx.runtime->blocking(parse);
  auto invoice = co_await std::move(parsing);
  if (!invoice) co_return core::CommandReply::error(AppError::Parse(std::move(invoice.error())));
  core::log::stdout_line(
      fmt::format("[vorlane] parsed invoice: company={}, total={}", invoice->company_name, invoice->total));
  co_return core::CommandReply::value(invoice_to_json(*invoice));
}

}  // namespace

void register_invoice_commands(CommandTable& table) {
  table.add_task(std::string(kCommand), fetch_and_parse_invoice, {AppError::Parse, {}});
}

}  // namespace vorlane
