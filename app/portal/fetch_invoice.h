// The one road from an invoice link to its record, for the desktop command and a phone's
// link alike: the fetch, the portal-domain check of the page's final address, the parse.
// Callers only turn the outcome into a reply, or into events and log lines.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "app/portal/invoice_fetch.h"
#include "app/records/invoice.h"
#include "core/result.h"

namespace vorlane {

struct InvoiceFailure {
  enum class Step {
    fetch,   // `text` is the fetch's failure text
    domain,  // the page, or a hop towards it, is not the portal's: `text` is the rejection
    parse,   // `text` is the parser's failure text
  };
  Step step;
  std::string text;
  std::string rejected_url;    // Step::domain: the address that was rejected
  std::size_t page_bytes = 0;  // Step::parse: the page's size as fetched
};

struct FetchedInvoice {
  InvoiceData invoice;
  std::size_t page_bytes = 0;  // the page's size as fetched
};

// The parse runs on the blocking threads of the link's origin, so that a phone's pages
// never take a thread the user's commands need. `allow_peer` is asked for every address
// a connection is about to be opened to (a phone's links: the peer policy).
boost::asio::awaitable<core::Result<FetchedInvoice, InvoiceFailure>> fetch_invoice(
    core::Runtime& runtime, std::shared_ptr<const std::string> link, Origin origin,
    std::function<bool(const sockaddr* address, socklen_t length)> allow_peer = {});

}  // namespace vorlane
