// The invoice page parser over small fixture pages, one page per rule.
#include <string>

#include <gtest/gtest.h>

#include "app/portal/page_parser.h"
#include "tests/support/page_fixture.h"

namespace vorlane {
namespace {

constexpr const char* kPortalError =
    "ZRA's portal is temporarily unavailable (server error). Please wait a few minutes and try again.";

using test_support::page_fixture;

InvoiceData parsed(const std::string& html) {
  auto result = parse_invoice_html(html, "https://portal.zra.org.zm/v?id=1");
  EXPECT_TRUE(result.ok()) << result.error();
  return result.ok() ? std::move(result).value() : InvoiceData{};
}

InvoiceData parsed_fixture(const std::string& name) { return parsed(page_fixture(name)); }

TEST(Parser, CompletePortalPage) {
  InvoiceData expected;
  expected.company_name = "Kafue & Sons Trading Ltd";
  expected.tpin = "1001234567";
  expected.phone = "+260 97 1234567";
  expected.email = "sales@kafue.example";
  expected.customer_tpin = "2009876543";
  expected.customer_name = "Lusaka Caf\xC3\xA9 Ltd";
  expected.invoice_number = "INV-2026-0042";
  expected.invoice_date = "01/12/2026 10:15:00";
  expected.invoice_type = "Normal Sale";
  expected.payment_type = "CASH";
  expected.sdc_id = "SDC0100003241";
  expected.line_items = {{"Maize meal 25kg", "100.00", "A", "0.00", "1", "BG", "0.00", "100.00"},
                         {"Table salt", "16.00", "B", "", "1", "KG", "", "16.00"}};
  expected.tax_breakdowns = {{"Taxable A (16%)", "100.00"}, {"Taxable B (0%)", "16.00"}};
  expected.subtotal = "116.00";
  expected.vat = "16.00";
  expected.total = "132.00";
  expected.internal_data = "IDATA-7Q2K-9LMX";
  expected.receipt_signature = "RSIG-44AB-XY01";
  expected.source_url = "https://portal.zra.org.zm/v?id=1";
  EXPECT_EQ(parsed_fixture("complete_invoice.html"), expected);
}

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// Pages past the parse's bounds fail with a text, in time and memory that the bound sets.
TEST(Parser, PagesPastTheBoundsFail) {
  // A line-item row at every level of nested tables (1 MB): a row's cells are the first
  // eight below it at any depth, and each holds all the text below it, 800 MB in all.
  const std::string level = "<table class=table-bordered><tbody><tr><td>" + std::string(5'000, 'x') + " ";
  const struct {
    std::string page;
    const char* error;
  } cases[] = {
      // Past 10,000 levels; and past 16 levels per byte in all, which a nest of 6,000 levels
      // alone is when it is all the page holds.
      {repeated("<div>", 10'001) + std::string(4 << 20, 'x'),
       "the page's elements nest deeper than the limit of 10000 levels"},
      {repeated("<div>", 6'000),
       "the page's elements nest deeper in all than the limit of 16 levels per byte of the page"},
      {repeated(level, 200), "the invoice's text exceeds the limit of 16 MiB"},
  };
  for (const auto& c : cases) {
    auto result = parse_invoice_html(c.page, "u");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), c.error);
  }
  // Below both bounds the same shapes parse.
  EXPECT_TRUE(parse_invoice_html(repeated("<div>", 2'000), "u").ok());
  EXPECT_EQ(parsed(repeated(level, 20)).line_items.size(), 13u) << "the rows with eight cells below them";
}

TEST(Parser, ErrorBoxWinsOverAnyInvoiceContent) {
  for (const std::string& page :
       {page_fixture("error_page.html"), page_fixture("complete_invoice.html") + "<span class='x error-box'></span>"}) {
    auto result = parse_invoice_html(page, "u");
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error(), kPortalError);
  }
}

TEST(Parser, PagesWithoutInvoiceContentGiveAnEmptyRecord) {
  InvoiceData expected;
  expected.source_url = "https://portal.zra.org.zm/v?id=1";
  EXPECT_EQ(parsed(""), expected);
  EXPECT_EQ(parsed("<html><body><h1>Not found</h1></body></html>"), expected);
  EXPECT_EQ(parsed("\xEF\xBB\xBF"), expected);
}

TEST(Parser, LabelledValues) {
  // A customer block first never gives the seller's TPIN.
  const auto customer_first = parsed_fixture("labels_customer_first.html");
  EXPECT_EQ(customer_first.tpin, "111");
  EXPECT_EQ(customer_first.customer_tpin, "555");
  EXPECT_EQ(customer_first.customer_name, "Buyer Ltd");

  // A strong holding only the label is passed over; the value outside p/strong is not seen.
  const auto outside = parsed_fixture("labels_value_outside.html");
  EXPECT_EQ(outside.tpin, "");
  EXPECT_EQ(outside.phone, "333");

  // The value runs to the end of the element text; no-break spaces trim, inner blanks stay.
  const auto one = parsed_fixture("labels_one_paragraph.html");
  EXPECT_EQ(one.tpin, "111Phone: 222");
  EXPECT_EQ(one.phone, "222");
  EXPECT_EQ(one.email, "a  b@example.zm");
  EXPECT_EQ(one.sdc_id, "\xE2\x80\x8B") << "a zero-width space is not whitespace";
}

TEST(Parser, CustomerTpinInsideOneParagraphStillLeavesTheSellersTpin) {
  const auto both = parsed("<p>Customer TPIN: 555 TPIN: 111</p>");
  EXPECT_EQ(both.tpin, "111");
  EXPECT_EQ(both.customer_tpin, "555 TPIN: 111");
}

// Element texts join text nodes: labels and values may span elements, blank text nodes
// and nesting, and an element's text starts where the element does.
TEST(Parser, LabelsAndValuesAcrossTextNodes) {
  struct Case {
    const char* html;
    std::string InvoiceData::*field;
    const char* value;
  };
  const Case cases[] = {
      {"<p><b>TPI</b>N: <i> </i>\n <span>777</span> </p>", &InvoiceData::tpin, "777"},
      {"<p><strong><strong>TPIN:</strong></strong> 9</p>", &InvoiceData::tpin, "9"},
      {"<strong><strong>Phone:</strong></strong><p>Phone: <b> </b></p><p>x Phone:  42 <i></i></p>", &InvoiceData::phone,
       "42"},
      {"<p><b>Customer </b>TPIN: 5</p><p>TPIN: 1</p>", &InvoiceData::tpin, "1"},
      // Inside the strong element "Customer " is not part of the text, so its TPIN: counts.
      {"<p>Customer <strong>TPIN: 5</strong></p><p>TPIN: 1</p>", &InvoiceData::tpin, "5"},
      {"<strong> <strong>Invoice Number: <b>A</b> Invoice Number:B </strong></strong>", &InvoiceData::invoice_number,
       "A B"},
      {"<div class='d-flex justify-content-between'><div><p> Sub-total <b></b></p></div><p> <i>5</i> </p></div>",
       &InvoiceData::subtotal, "5"},
      {"<p>Internal Data:</p><div><p class=internal-data>\n<b> ID </b>-<i>7</i>\n</p></div>",
       &InvoiceData::internal_data, "ID -7"},
  };
  for (const auto& c : cases) EXPECT_EQ(parsed(c.html).*c.field, c.value) << c.html;
}

// Noscript content is text: a label inside it is no paragraph, also where the noscript
// stands after </head> and opens the body.
TEST(Parser, NoscriptContentIsNoInvoiceContent) {
  const auto page = parsed(
      "<html><head><noscript><p>Phone: 1</p></noscript></head>\n"
      "<noscript><p>TPIN: 999</p><p class=internal-data>ND</p><div class=error-box></div></noscript>"
      "<body><p>TPIN: 111</p><p>Internal Data:</p><p class=internal-data>D</p><p>Phone: 2</p>");
  EXPECT_EQ(page.tpin, "111");
  EXPECT_EQ(page.phone, "2");
  EXPECT_EQ(page.internal_data, "D");
}

TEST(Parser, InvoiceNumberComesFromTheFirstStrongHoldingTheLabel) {
  EXPECT_EQ(parsed_fixture("invoice_number.html").invoice_number, "Tax  INV-9");
  EXPECT_EQ(parsed_fixture("invoice_number_label_only.html").invoice_number, "");
}

TEST(Parser, SummaryRows) {
  const auto page = parsed_fixture("summary_rows.html");
  EXPECT_EQ(page.subtotal, "116.00") << "contains, cells at any depth, third cell ignored";
  EXPECT_EQ(page.vat, "") << "only an exact first cell matches, and an empty second cell ends the search";
  EXPECT_TRUE(page.tax_breakdowns.empty());
}

TEST(Parser, TaxRows) {
  const auto page = parsed_fixture("tax_rows.html");
  EXPECT_EQ(page.tax_breakdowns, (std::vector<TaxBreakdown>{{"Taxable A", "100.00"}, {"Non-Taxable D", "9.00"}}));
}

TEST(Parser, LineItemTables) {
  const auto page = parsed_fixture("line_items.html");
  EXPECT_EQ(page.line_items, (std::vector<LineItem>{{"direct", "1", "A", "0", "2", "EA", "0", "2"},
                                                    {"nine", "1", "A", "", "2", "EA", "0", "2"}}));
}

TEST(Parser, DataParagraphsAfterLabels) {
  const auto shared = parsed_fixture("data_paragraphs.html");
  EXPECT_EQ(shared.internal_data, "shared") << "the label's own paragraph is never its value";
  EXPECT_EQ(shared.receipt_signature, "shared");

  const auto empty = parsed_fixture("data_paragraphs_empty.html");
  EXPECT_EQ(empty.internal_data, "") << "the first data paragraph decides even when empty";
  EXPECT_EQ(empty.receipt_signature, "") << "no data paragraph after the label";
}

TEST(Parser, TotalIsTheLastElementChild) {
  EXPECT_EQ(parsed_fixture("last_child.html").total, "20.00");
  EXPECT_EQ(parsed("<div class='h5 font-weight-bold'><p>1</p><b></b></div>").total, "");
}

}  // namespace
}  // namespace vorlane
