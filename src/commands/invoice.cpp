// The fetch_and_parse_invoice command: a decoded invoice link to an InvoiceData.
#include <fmt/format.h>

#include "core/call/args.h"
#include "core/json/json_value.h"
#include "core/log/log.h"
#include "core/runtime/runtime.h"
#include "src/lib/app_error.h"
#include "src/lib/command_table.h"
#include "src/models/invoice.h"
#include "src/utils/http.h"
#include "src/utils/parser.h"
#include "src/utils/zra_domain.h"

namespace vorlane {

namespace {

constexpr std::string_view kCommand = "fetch_and_parse_invoice";

boost::asio::awaitable<CommandReply> fetch_and_parse_invoice(Payload payload, CommandContext ctx) {
  auto url = read_arg(payload, kCommand, "url", read_string);
  if (!url) co_return CommandReply::failure(url.error());
  vorlane::log::stdout_joined({"[vorlane] fetch_and_parse_invoice called with url: ", *url});

  const auto link = std::make_shared<const std::string>(std::move(*url));
  auto fetch = fetch_html(*ctx.runtime, link);
  auto page = co_await std::move(fetch);
  if (!page && page.error().refused_hop) {
    co_return CommandReply::error(AppError::Network(domain_rejection(*page.error().refused_hop)));
  }
  if (!page) co_return CommandReply::error(AppError::Network(std::move(page.error().text)));
  vorlane::log::stdout_line(fmt::format("[vorlane] fetched HTML: {} bytes", page->html.size()));

  // A link may redirect anywhere; only a page served from the portal is parsed.
  if (!is_zra_domain(page->final_url))
    co_return CommandReply::error(AppError::Network(domain_rejection(page->final_url)));

  // The parse is CPU work of any length: it runs on the blocking pool, never on a worker.
  auto parse = [&html = page->html, &source = *link] { return parse_invoice_html(html, source); };
  auto parsing = ctx.runtime->blocking(std::move(parse));
  auto invoice = co_await std::move(parsing);
  if (!invoice) co_return CommandReply::error(AppError::Parse(std::move(invoice.error())));
  vorlane::log::stdout_line(
      fmt::format("[vorlane] parsed invoice: company={}, total={}", invoice->company_name, invoice->total));
  co_return CommandReply::value(invoice_to_json(*invoice));
}

}  // namespace

void register_invoice_commands(CommandTable& table) { table.add_task(std::string(kCommand), fetch_and_parse_invoice); }

}  // namespace vorlane
