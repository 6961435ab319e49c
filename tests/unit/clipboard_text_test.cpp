// The clipboard text of one invoice and of several.
#include <gtest/gtest.h>

#include "src/commands/clipboard_export.h"
#include "src/models/settings_defaults.h"

namespace vorlane {
namespace {

// Item n gets quantity n and amount "5" followed by n, so the items show 51, 52 and so on in the
// Amount column. The invoice-level totals stay fixed whatever the item count.
InvoiceData sample_invoice(int items) {
  InvoiceData inv;
  inv.company_name = "Acme Ltd";
  inv.tpin = "1000000001";
  inv.phone = "+260 97";
  inv.customer_tpin = "2000000002";
  inv.customer_name = "Buyer";
  inv.invoice_number = "INV-1";
  inv.invoice_date = "2025-01-31";
  inv.invoice_type = "Normal";
  inv.payment_type = "Cash";
  inv.subtotal = "100.00";
  inv.vat = "16.00";
  inv.total = "116.00";
  inv.tax_breakdowns = {{"A", "16.00"}};
  for (int i = 1; i <= items; ++i) {
    const std::string n = std::to_string(i);
    // The item values are in header order: description, unit price, tax category, RRP, quantity,
    // UOM, discount and amount.
    inv.line_items.push_back({"Item " + n, "50.00", "A", "0", n, "EA", "0.00", "5" + n});
  }
  return inv;
}

// Builds a format named "f". The fields, delimiter, header flag and mode are passed through
// unchanged.
ClipboardFormat format_of(std::vector<ClipboardField> fields, std::string delimiter, bool headers, std::string mode) {
  return ClipboardFormat{"f", std::move(fields), std::move(delimiter), headers, std::move(mode)};
}

TEST(ClipboardText, DefaultFormatInline) {
  // The first default format is tab-separated inline with headers. Each line item gets its own
  // row, which repeats the invoice columns around it.
  const ClipboardFormat format = default_settings().formats[0];
  EXPECT_EQ(format_invoice_text(sample_invoice(2), format),
            "Company Name\tTPIN\tCustomer Name\tCustomer TPIN\tInvoice Number\tInvoice Date\tInvoice Type\t"
            "Payment Type\tItem Description\tUnit Price\tTax Category\tRRP\tQuantity\tUOM\tDiscount\tAmount\t"
            "Subtotal\tVAT\tTotal\n"
            "Acme Ltd\t1000000001\tBuyer\t2000000002\tINV-1\t2025-01-31\tNormal\tCash\t"
            "Item 1\t50.00\tA\t0\t1\tEA\t0.00\t51\t100.00\t16.00\t116.00\n"
            "Acme Ltd\t1000000001\tBuyer\t2000000002\tINV-1\t2025-01-31\tNormal\tCash\t"
            "Item 2\t50.00\tA\t0\t2\tEA\t0.00\t52\t100.00\t16.00\t116.00");
  // Without items: one value row with seven delimiters in a row for the item cells.
  const std::string no_items = format_invoice_text(sample_invoice(0), format);
  EXPECT_EQ(no_items.substr(no_items.find('\n') + 1),
            "Acme Ltd\t1000000001\tBuyer\t2000000002\tINV-1\t2025-01-31\tNormal\tCash\t\t\t\t\t\t\t\t\t"
            "100.00\t16.00\t116.00");
}

TEST(ClipboardText, SummaryModeAndOddKeys) {
  // The field list covers line_items and tax_breakdowns in a summary, a disabled field, a key with
  // a capital letter, and a key given twice.
  const std::vector<ClipboardField> fields = {{"invoice_number", true}, {"line_items", true}, {"phone", false},
                                              {"tax_breakdowns", true}, {"Total", true},     {"total", true},
                                              {"total", true}};
  struct Case {
    std::string mode;
    bool headers;
    std::string expected;
  };
  // In every case line_items adds no column, and tax_breakdowns gets its raw key as header and an
  // empty value. "Total" gets the header Total but an empty value, and each repeated "total" is
  // printed again. Any mode other than exactly "inline" gives one summary row, even with three
  // items.
  const Case cases[] = {
      {"summary", true, "Invoice Number, tax_breakdowns, Total, Total, Total\nINV-1, , , 116.00, 116.00"},
      {"Inline", false, "INV-1, , , 116.00, 116.00"},
      {"inline ", false, "INV-1, , , 116.00, 116.00"},
      {"", false, "INV-1, , , 116.00, 116.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_invoice_text(sample_invoice(3), format_of(fields, ", ", c.headers, c.mode)), c.expected)
        << c.mode;
  }
  // Values are copied as they are: a delimiter or a line break inside a value is not escaped.
  InvoiceData odd;
  odd.company_name = "A;B\nC\"";
  // The empty delimiter joins the two cells directly, and the unset vat adds nothing, so the
  // output is the company name unchanged.
  EXPECT_EQ(format_invoice_text(odd, format_of({{"company_name", true}, {"vat", true}}, "", false, "summary")),
            "A;B\nC\"");
}

TEST(ClipboardText, NoEnabledFields) {
  // A list with only disabled fields must give the same text as an empty field list.
  const std::vector<ClipboardField> off = {{"tpin", false}};
  struct Case {
    int items;
    bool headers;
    const char* mode;
    const char* expected;
  };
  // Each row is joined by a newline even when it is empty. Inline with three items gives three
  // empty rows, which is two newlines, and a header adds one more line. With no items, inline
  // gives one empty row, as summary does.
  const Case cases[] = {
      {0, false, "summary", ""}, {0, true, "summary", "\n"}, {0, false, "inline", ""},
      {0, true, "inline", "\n"}, {3, false, "inline", "\n\n"}, {3, true, "inline", "\n\n\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_invoice_text(sample_invoice(c.items), format_of(off, "\t", c.headers, c.mode)), c.expected);
    EXPECT_EQ(format_invoice_text(sample_invoice(c.items), format_of({}, "\t", c.headers, c.mode)), c.expected);
  }
}

TEST(ClipboardText, SeveralInvoices) {
  const std::vector<ClipboardField> fields = {{"invoice_number", true}, {"line_items", true}};
  InvoiceData first = sample_invoice(2);
  InvoiceData second = sample_invoice(2);
  second.invoice_number = "INV-2";
  const std::vector<InvoiceData> both = {first, second};

  // The header is printed once for both invoices. Each invoice adds one row per item, so INV-1 and
  // INV-2 each appear twice.
  EXPECT_EQ(format_invoices_text(both, format_of({{"invoice_number", true}}, ",", true, "inline")),
            "Invoice Number\nINV-1\nINV-1\nINV-2\nINV-2");
  EXPECT_EQ(format_invoices_text(both, format_of({{"invoice_number", true}}, ",", false, "inline")),
            "INV-1\nINV-1\nINV-2\nINV-2");

  // CR before LF goes, a final LF is lost, and only a later invoice's first line is dropped.
  InvoiceData crlf;
  crlf.invoice_number = "a\r\nb\n";
  EXPECT_EQ(format_invoices_text({crlf}, format_of({{"invoice_number", true}}, ",", false, "summary")), "a\nb");
  // With headers on, the second invoice's header line is dropped, and its two value lines follow
  // the first invoice.
  EXPECT_EQ(format_invoices_text({first, crlf}, format_of({{"invoice_number", true}}, ",", true, "summary")),
            "Invoice Number\nINV-1\na\nb");

  // A later invoice whose text is a single (empty) line keeps it.
  EXPECT_EQ(format_invoices_text(both, format_of({}, ",", true, "summary")), "\n");
  EXPECT_EQ(format_invoices_text(both, format_of({}, ",", false, "summary")), "");
  // For a single invoice, the result equals what the one-invoice formatter returns.
  EXPECT_EQ(format_invoices_text({first}, format_of(fields, "\t", true, "inline")),
            format_invoice_text(first, format_of(fields, "\t", true, "inline")));
}

}  // namespace
}  // namespace vorlane
