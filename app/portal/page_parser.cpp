// The invoice page parser: finds each field of the portal's verification page by its
// CSS classes, element names and label texts. Converts nothing; values are trimmed text.
#include "app/portal/page_parser.h"

#include <algorithm>
#include <cstdlib>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/portal/page_text.h"
#include "app/records/invoice_fields.h"
#include "platform/html/document.h"
#include "platform/html/selector.h"
#include "platform/text/white_space.h"

namespace vorlane {

namespace {

using platform::html::Document;
using platform::html::NodeId;
using platform::html::Selector;

constexpr std::string_view kPortalErrorText =
    "ZRA's portal is temporarily unavailable (server error). Please wait a few minutes and try again.";

// The text that the fields of one invoice may hold in all. A cell counts the text of every
// table nested in it, so nested tables would otherwise repeat a page's text without bound.
constexpr std::size_t kInvoiceTextBudget = 16u << 20;

Selector compile(std::string_view text) {
  auto selector = Selector::compile(text);
  if (!selector) std::abort();  // fixed texts; the unit tests compile every one
  return std::move(selector).value();
}

// Compiled once; read-only afterwards, so concurrent parses share them safely.
struct Selectors {
  Selector error_box = compile(".error-box");
  Selector company_name = compile(".col-sm-6.text-sm-right h3");
  Selector labeled = compile("p, strong");
  Selector strong = compile("strong");
  Selector rows = compile(".d-flex.justify-content-between");
  Selector tax_rows = compile(".d-flex.justify-content-between.text-muted");
  Selector item_rows = compile("table.table-bordered tbody tr");
  Selector td = compile("td");
  Selector p = compile("p");
  Selector data_paragraph = compile("p.internal-data");
  Selector total = compile(".h5.font-weight-bold p:last-child");
};

const Selectors& selectors() {
  static const Selectors compiled;
  return compiled;
}

// One parsed page with the queries that several operations share.
struct Page {
  explicit Page(const Document& d)
      : doc(d),
        text(d, kInvoiceTextBudget),
        labeled(platform::html::select(d, selectors().labeled)),
        paragraphs(platform::html::select(d, selectors().p)),
        cells(platform::html::select(d, selectors().td)) {}

  const Document& doc;
  DocumentText text;
  std::vector<NodeId> labeled;     // "p, strong"
  std::vector<NodeId> paragraphs;  // "p", also the cells of summary and tax rows
  std::vector<NodeId> cells;       // "td"
};

std::string select_first_text(const Page& page, const Selector& selector) {
  const auto found = platform::html::select(page.doc, selector);
  return found.empty() ? std::string() : page.text.copy(page.text.trimmed(found.front()));
}

// `enclosing`: a longer label whose tail `label` is, passed over ("Customer TPIN:").
std::string find_labeled_value(const Page& page, std::string_view label, std::string_view enclosing = {}) {
  const LabelScan scan(page.doc.all_text(), label, enclosing);
  for (NodeId id : page.labeled) {
    const TextSpan span = page.doc.text_span(id);
    const std::size_t at = scan.first_in(span);
    if (at == std::string_view::npos) continue;
    const TextSpan value = page.text.trimmed_from(at + label.size(), span);
    if (!value.empty()) return page.text.copy(value);
  }
  return {};
}

std::string extract_invoice_number(const Page& page) {
  constexpr std::string_view kLabel = "Invoice Number:";
  const LabelScan scan(page.doc.all_text(), kLabel);
  for (NodeId id : platform::html::select(page.doc, selectors().strong)) {
    const TextSpan trimmed = page.text.trimmed(id);
    if (scan.first_in(trimmed) == std::string_view::npos) continue;
    // Every occurrence of the label goes, in one pass however many there are.
    const std::string copied = page.text.copy(trimmed);
    std::string text;
    std::size_t from = 0;
    for (std::size_t at = copied.find(kLabel); at != std::string::npos; at = copied.find(kLabel, from)) {
      text.append(copied, from, at - from);
      from = at + kLabel.size();
    }
    text.append(copied, from);
    return std::string(platform::text::trim_white_space(text));
  }
  return {};
}

// The first `limit` of the row's cells: the elements of `cells` (a whole-document query
// of one compound selector, in document order) that lie below the row.
std::vector<NodeId> first_cells(const Page& page, NodeId row, const std::vector<NodeId>& cells, std::size_t limit) {
  std::vector<NodeId> out;
  const NodeId end = page.doc.node(row).end;
  for (auto it = std::upper_bound(cells.begin(), cells.end(), row);
       it != cells.end() && *it < end && out.size() < limit; ++it) {
    out.push_back(*it);
  }
  return out;
}

enum class LabelMatch { Contains, Equals };

std::string find_summary_value(const Page& page, std::string_view label, LabelMatch match) {
  const LabelScan scan(page.doc.all_text(), label);
  for (NodeId row : platform::html::select(page.doc, selectors().rows)) {
    const auto cells = first_cells(page, row, page.paragraphs, 2);
    if (cells.size() < 2) continue;
    const TextSpan first = page.text.trimmed(cells[0]);
    const bool hit =
        match == LabelMatch::Equals ? page.text.view(first) == label : scan.first_in(first) != std::string_view::npos;
    if (hit) return page.text.copy(page.text.trimmed(cells[1]));
  }
  return {};
}

std::string find_value_after_label(const Page& page, std::string_view label) {
  const LabelScan scan(page.doc.all_text(), label);
  auto labelled = std::find_if(page.paragraphs.begin(), page.paragraphs.end(), [&](NodeId id) {
    return scan.first_in(page.doc.text_span(id)) != std::string_view::npos;
  });
  if (labelled == page.paragraphs.end()) return {};
  // Both lists are in document order, so node ids compare like paragraph numbers.
  for (NodeId data : platform::html::select(page.doc, selectors().data_paragraph)) {
    if (data > *labelled) return page.text.copy(page.text.trimmed(data));
  }
  return {};
}

// The row's first cells fill the item's fields in declaration order, the table's column order.
std::optional<LineItem> parse_line_item_row(const Page& page, NodeId row) {
  constexpr std::size_t kColumns = records::field_count<LineItem>;
  const auto cells = first_cells(page, row, page.cells, kColumns);
  if (cells.size() < kColumns) return std::nullopt;
  LineItem item;
  records::visit_fields<LineItem>(item, [&](std::size_t i, const auto&, std::string& value) {
    value = page.text.copy(page.text.trimmed(cells[i]));
    return true;
  });
  return item;
}

std::vector<LineItem> extract_line_items(const Page& page) {
  std::vector<LineItem> items;
  for (NodeId row : platform::html::select(page.doc, selectors().item_rows)) {
    if (page.text.budget_exhausted()) break;
    if (auto item = parse_line_item_row(page, row)) items.push_back(std::move(*item));
  }
  return items;
}

std::optional<TaxBreakdown> parse_tax_row(const Page& page, const LabelScan& taxable, NodeId row) {
  const auto c = first_cells(page, row, page.paragraphs, 2);
  if (c.size() < 2) return std::nullopt;
  const TextSpan label = page.text.trimmed(c[0]);
  const TextSpan amount = page.text.trimmed(c[1]);
  if (taxable.first_in(label) == std::string_view::npos || amount.empty()) return std::nullopt;
  return TaxBreakdown{page.text.copy(label), page.text.copy(amount)};
}

std::vector<TaxBreakdown> extract_tax_breakdowns(const Page& page) {
  const LabelScan taxable(page.doc.all_text(), "Taxable");
  std::vector<TaxBreakdown> lines;
  for (NodeId row : platform::html::select(page.doc, selectors().tax_rows)) {
    if (auto line = parse_tax_row(page, taxable, row)) lines.push_back(std::move(*line));
  }
  return lines;
}

core::Result<InvoiceData> parse_page(std::string_view html, std::string source_url) {
  auto parsed = Document::parse(html);
  if (!parsed) return core::err(std::move(parsed.error()));
  const Document& doc = *parsed;
  if (!platform::html::select(doc, selectors().error_box).empty()) return core::err(std::string(kPortalErrorText));

  const Page page(doc);
  InvoiceData invoice;
  invoice.company_name = select_first_text(page, selectors().company_name);
  invoice.tpin = find_labeled_value(page, "TPIN:", "Customer TPIN:");
  invoice.phone = find_labeled_value(page, "Phone:");
  invoice.email = find_labeled_value(page, "Email:");
  invoice.customer_tpin = find_labeled_value(page, "Customer TPIN:");
  invoice.customer_name = find_labeled_value(page, "Customer Name:");
  invoice.invoice_number = extract_invoice_number(page);
  invoice.invoice_date = find_labeled_value(page, "Invoice Date:");
  invoice.invoice_type = find_labeled_value(page, "Invoice Type:");
  invoice.payment_type = find_labeled_value(page, "Payment Type:");
  invoice.sdc_id = find_labeled_value(page, "SDC ID:");
  invoice.line_items = extract_line_items(page);
  invoice.tax_breakdowns = extract_tax_breakdowns(page);
  invoice.subtotal = find_summary_value(page, "Sub-total", LabelMatch::Contains);
  invoice.vat = find_summary_value(page, "VAT (16%)", LabelMatch::Equals);
  invoice.total = select_first_text(page, selectors().total);
  invoice.internal_data = find_value_after_label(page, "Internal Data:");
  invoice.receipt_signature = find_value_after_label(page, "Receipt Signature:");
  invoice.source_url = std::move(source_url);
  if (page.text.budget_exhausted()) {
    return core::err("the invoice's text exceeds the limit of " + std::to_string(kInvoiceTextBudget >> 20) + " MiB");
  }
  return invoice;
}

}  // namespace

core::Result<InvoiceData> parse_invoice_html(std::string_view html, std::string source_url) {
  try {
    return parse_page(html, std::move(source_url));
  } catch (const std::bad_alloc&) {
    return core::err(std::string("out of memory"));
  }
}

}  // namespace vorlane
