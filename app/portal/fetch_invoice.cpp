#include "app/portal/fetch_invoice.h"

#include "app/portal/page_parser.h"
#include "app/portal/zra_domain.h"
#include "core/runtime/runtime.h"

namespace vorlane {

namespace {

core::Err<InvoiceFailure> rejected(std::string url) {
  std::string text = domain_rejection(url);
  return core::Err<InvoiceFailure>{InvoiceFailure{InvoiceFailure::Step::domain, std::move(text), std::move(url)}};
}

}  // namespace

boost::asio::awaitable<core::Result<FetchedInvoice, InvoiceFailure>> fetch_invoice(
    core::Runtime& runtime, std::shared_ptr<const std::string> link, Origin origin,
    std::function<bool(const sockaddr* address, socklen_t length)> allow_peer) {
  FetchOptions options{.origin = origin, .allow_peer = std::move(allow_peer), .portal_pages_only = true};
  // Named outside the co_await: see the GCC 12 note in core/runtime/runtime.h.
  auto fetch = fetch_html(runtime, link, std::move(options));
  auto page = co_await std::move(fetch);
  // A page from outside the domain refused at its head, or a hop URL parsers read apart.
  if (!page && page.error().refused_hop) co_return rejected(std::move(*page.error().refused_hop));
  if (!page) {
    co_return core::Err<InvoiceFailure>{InvoiceFailure{InvoiceFailure::Step::fetch, std::move(page.error().text), {}}};
  }
  // The head was checked already; this keeps the rule where the parse is, whatever the fetch does.
  if (!is_zra_domain(page->final_url)) co_return rejected(std::move(page->final_url));

  // CPU work of any length: never on a worker, and a phone's never on the user's threads.
  const auto share = origin == Origin::phone ? core::BlockingShare::others : core::BlockingShare::user;
  auto parse = [&html = page->html, &source = *link] { return parse_invoice_html(html, source); };
  auto parsing = runtime.blocking(parse, share);
  auto invoice = co_await std::move(parsing);
  if (!invoice) {
    co_return core::Err<InvoiceFailure>{
        InvoiceFailure{InvoiceFailure::Step::parse, std::move(invoice.error()), {}, page->html.size()}};
  }
  co_return FetchedInvoice{std::move(*invoice), page->html.size()};
}

}  // namespace vorlane
