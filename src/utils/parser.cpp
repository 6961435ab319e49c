// The invoice page parser: finds each field of the portal's verification page by its
// CSS classes, element names and label texts. Converts nothing; values are trimmed text.
#include "src/utils/parser.h"

#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/document.h"
#include "platform/html/selector.h"
#include "src/utils/text_trim.h"

namespace vorlane {

namespace {

using platform::html::Document;
using platform::html::NodeId;
using platform::html::Selector;

// Returned on its own, with no fields parsed, whenever the page contains an error box.
constexpr std::string_view kPortalErrorText =
    "ZRA's portal is temporarily unavailable (server error). Please wait a few minutes and try again.";

// Aborts the process on a selector that fails to compile, so selectors() never hands out a partial
// set.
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
  // A row with all three classes also matches `rows`, so find_summary_value sees tax rows too and
  // passes over them only by their labels.
  Selector tax_rows = compile(".d-flex.justify-content-between.text-muted");
  Selector item_rows = compile("table.table-bordered tbody tr");
  Selector td = compile("td");
  Selector p = compile("p");
  Selector data_paragraph = compile("p.internal-data");
  // The last paragraph inside the bold total block.
  Selector total = compile(".h5.font-weight-bold p:last-child");
};

// Built on the first call; the local static is initialised once, and concurrent first callers wait
// for it.
const Selectors& selectors() {
  static const Selectors compiled;
  return compiled;
}

bool contains(std::string_view text, std::string_view part) { return text.find(part) != std::string_view::npos; }

std::string trimmed_text(const Document& doc, NodeId id) { return std::string(trim_whitespace(doc.text(id))); }

// Empty when nothing matches; otherwise the first match in document order.
std::string select_first_text(const Document& doc, const Selector& selector) {
  const auto found = platform::html::select(doc, selector);
  return found.empty() ? std::string() : trimmed_text(doc, found.front());
}

// The first occurrence of `label` in `text` that is not the tail of `enclosing`
// (so "TPIN:" inside "Customer TPIN:" is passed over).
std::size_t find_label(std::string_view text, std::string_view label, std::string_view enclosing) {
  // Offset of `label` inside `enclosing`: for "Customer TPIN:" (14 chars) and "TPIN:" (5) it is 9,
  // so a hit at 9 or later is skipped when the 14 characters starting 9 before it spell "Customer
  // TPIN:". This only works when `label` is the tail of `enclosing`.
  const std::size_t lead = enclosing.size() - (enclosing.empty() ? 0 : label.size());
  for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
    // A hit closer to the start than `lead` cannot be the tail of `enclosing` and is accepted at
    // once.
    if (enclosing.empty() || at < lead || text.substr(at - lead, enclosing.size()) != enclosing) return at;
  }
  return std::string_view::npos;
}

// A p and a strong inside it both match, and the outer p comes first in document order. An element
// whose label has nothing after it is skipped, so the first non-empty value wins.
std::string find_labeled_value(const Document& doc, std::string_view label, std::string_view enclosing = {}) {
  for (NodeId id : platform::html::select(doc, selectors().labeled)) {
    const std::string text = doc.text(id);
    const std::size_t at = find_label(text, label, enclosing);
    if (at == std::string::npos) continue;
    const std::string_view value = trim_whitespace(std::string_view(text).substr(at + label.size()));
    if (!value.empty()) return std::string(value);
  }
  return {};
}

std::string extract_invoice_number(const Document& doc) {
  constexpr std::string_view kLabel = "Invoice Number:";
  for (NodeId id : platform::html::select(doc, selectors().strong)) {
    std::string text = trimmed_text(doc, id);
    if (!contains(text, kLabel)) continue;
    // Removes every occurrence; the search restarts at the same offset because the erase moved the
    // following text there. The first strong with the label wins even if nothing remains, which
    // gives an empty number.
    for (std::size_t at = text.find(kLabel); at != std::string::npos; at = text.find(kLabel, at)) {
      text.erase(at, kLabel.size());
    }
    return std::string(trim_whitespace(text));
  }
  return {};
}

std::vector<std::string> cell_texts(const Document& doc, NodeId row, const Selector& cell) {
  std::vector<std::string> cells;
  for (NodeId id : platform::html::select_below(doc, row, cell)) cells.push_back(trimmed_text(doc, id));
  return cells;
}

enum class LabelMatch { Contains, Equals };

// Rows need at least two p cells; the value is the second cell. Equals needs the whole trimmed
// first cell to match, so "VAT (16%)" would not match a cell reading "Total VAT (16%)", while
// Contains accepts any cell holding the label.
std::string find_summary_value(const Document& doc, std::string_view label, LabelMatch match) {
  for (NodeId row : platform::html::select(doc, selectors().rows)) {
    const auto cells = cell_texts(doc, row, selectors().p);
    if (cells.size() < 2) continue;
    const bool hit = match == LabelMatch::Equals ? cells[0] == label : contains(cells[0], label);
    if (hit) return cells[1];
  }
  return {};
}

// Only the first paragraph containing the label counts; the value is the first internal-data
// paragraph after it, or empty if none follows.
std::string find_value_after_label(const Document& doc, std::string_view label) {
  const auto paragraphs = platform::html::select(doc, selectors().p);
  std::optional<std::size_t> label_index;
  for (std::size_t i = 0; i < paragraphs.size() && !label_index; ++i) {
    if (contains(doc.text(paragraphs[i]), label)) label_index = i;
  }
  if (!label_index) return {};
  // Both lists are in document order, so node ids compare like paragraph numbers.
  for (NodeId data : platform::html::select(doc, selectors().data_paragraph)) {
    if (data > paragraphs[*label_index]) return trimmed_text(doc, data);
  }
  return {};
}

std::optional<LineItem> parse_line_item_row(const Document& doc, NodeId row) {
  auto c = cell_texts(doc, row, selectors().td);
  // Rows with fewer than eight cells are dropped, and cells past the eighth are ignored; the
  // fields take the cells by position.
  if (c.size() < 8) return std::nullopt;
  return LineItem{std::move(c[0]), std::move(c[1]), std::move(c[2]), std::move(c[3]),
                  std::move(c[4]), std::move(c[5]), std::move(c[6]), std::move(c[7])};
}

std::vector<LineItem> extract_line_items(const Document& doc) {
  std::vector<LineItem> items;
  for (NodeId row : platform::html::select(doc, selectors().item_rows)) {
    if (auto item = parse_line_item_row(doc, row)) items.push_back(std::move(*item));
  }
  return items;
}

std::optional<TaxBreakdown> parse_tax_row(const Document& doc, NodeId row) {
  auto c = cell_texts(doc, row, selectors().p);
  // A tax row needs "Taxable" in its first cell and a non-empty second cell.
  if (c.size() < 2 || !contains(c[0], "Taxable") || c[1].empty()) return std::nullopt;
  return TaxBreakdown{std::move(c[0]), std::move(c[1])};
}

std::vector<TaxBreakdown> extract_tax_breakdowns(const Document& doc) {
  std::vector<TaxBreakdown> lines;
  for (NodeId row : platform::html::select(doc, selectors().tax_rows)) {
    if (auto line = parse_tax_row(doc, row)) lines.push_back(std::move(*line));
  }
  return lines;
}

}  // namespace

// Nothing else fails: a field the page lacks stays an empty string, and the lists stay empty.
Result<InvoiceData> parse_invoice_html(std::string_view html, std::string source_url) {
  const Document doc = Document::parse(html);
  if (!platform::html::select(doc, selectors().error_box).empty()) return err(std::string(kPortalErrorText));

  InvoiceData invoice;
  invoice.company_name = select_first_text(doc, selectors().company_name);
  // Skips the "TPIN:" inside "Customer TPIN:", so the seller's number is not taken from the
  // customer line.
  invoice.tpin = find_labeled_value(doc, "TPIN:", "Customer TPIN:");
  invoice.phone = find_labeled_value(doc, "Phone:");
  invoice.email = find_labeled_value(doc, "Email:");
  invoice.customer_tpin = find_labeled_value(doc, "Customer TPIN:");
  invoice.customer_name = find_labeled_value(doc, "Customer Name:");
  invoice.invoice_number = extract_invoice_number(doc);
  invoice.invoice_date = find_labeled_value(doc, "Invoice Date:");
  invoice.invoice_type = find_labeled_value(doc, "Invoice Type:");
  invoice.payment_type = find_labeled_value(doc, "Payment Type:");
  invoice.sdc_id = find_labeled_value(doc, "SDC ID:");
  invoice.line_items = extract_line_items(doc);
  invoice.tax_breakdowns = extract_tax_breakdowns(doc);
  invoice.subtotal = find_summary_value(doc, "Sub-total", LabelMatch::Contains);
  invoice.vat = find_summary_value(doc, "VAT (16%)", LabelMatch::Equals);
  invoice.total = select_first_text(doc, selectors().total);
  invoice.internal_data = find_value_after_label(doc, "Internal Data:");
  invoice.receipt_signature = find_value_after_label(doc, "Receipt Signature:");
  invoice.source_url = std::move(source_url);
  return invoice;
}

}  // namespace vorlane
