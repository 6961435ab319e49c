// The clipboard text of one invoice and of several.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <utility>

#include "app/commands/clipboard_export.h"
#include "app/records/settings_defaults.h"

namespace vorlane {
namespace {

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
    inv.line_items.push_back({"Item " + n, "50.00", "A", "0", n, "EA", "0.00", "5" + n});
  }
  return inv;
}

ClipboardFormat format_of(std::vector<ClipboardField> fields, std::string delimiter, bool headers, std::string mode) {
  return ClipboardFormat{"f", std::move(fields), std::move(delimiter), headers, std::move(mode)};
}

// The header and the value of `key` alone in a summary format: its column as the
// clipboard text shows it (none of the texts used with it needs quoting).
std::pair<std::string, std::string> lone_column(const InvoiceData& invoice, const std::string& key) {
  const std::string text = format_invoice_text(invoice, format_of({{key, true}}, "\t", true, "summary"));
  const std::size_t row_break = text.find('\n');
  if (row_break == std::string::npos) return {text, "(no value row)"};
  return {text.substr(0, row_break), text.substr(row_break + 1)};
}

using Rows = std::vector<std::vector<std::string>>;

// The rows that Debian's Python csv module (the excel dialect spreadsheets share) reads from
// `text` with a one-character delimiter.
Rows read_with_python_csv(const std::string& text, char delimiter) {
  char path[] = "/tmp/vorlane-csv-XXXXXX";
  const int fd = mkstemp(path);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  close(fd);
  const std::string command =
      "/usr/bin/python3 -c 'import csv, json, sys; d = \"\\t\" if sys.argv[2] == \"tab\" else sys.argv[2]; "
      "print(json.dumps(list(csv.reader(open(sys.argv[1], newline=\"\", encoding=\"utf-8\"), delimiter=d))))' " +
      std::string(path) + (delimiter == '\t' ? " tab" : std::string(" '") + delimiter + "'");
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr);
  char buffer[4096];
  for (std::size_t n; pipe != nullptr && (n = fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  EXPECT_EQ(pipe != nullptr ? pclose(pipe) : -1, 0) << out;
  unlink(path);
  return nlohmann::json::parse(out).get<Rows>();
}

std::vector<std::string> default_row(const InvoiceData& inv, const LineItem& item) {
  return {inv.company_name,  inv.tpin,         inv.customer_name, inv.customer_tpin, inv.invoice_number,
          inv.invoice_date,  inv.invoice_type, inv.payment_type,  item.description,  item.unit_price,
          item.tax_category, item.rrp,         item.quantity,     item.uom,          item.discount,
          item.amount,       inv.subtotal,     inv.vat,           inv.total};
}

// Pasted or imported, every row has the 19 cells of the default layout, holding exactly
// the invoice's values, whatever commas, quotes or line breaks they hold.
TEST(ClipboardText, DelimitedCopiesReadBackAsTheirCells) {
  InvoiceData awkward = sample_invoice(0);
  awkward.company_name = "Kafue, Sons & Co Ltd";
  awkward.customer_name = "\"Lusaka\" Traders";
  awkward.line_items = {{"Maize meal 25kg, white", "1,100.00", "A", "0.00", "1", "BG", "0.00", "1,100.00"},
                        {"Oil 5L, \"Golden\"\r\nsecond line", "250.00", "A", "", "2", "EA", "", "500.00"}};
  awkward.subtotal = "1,600.00";
  struct Case {
    InvoiceData invoice;
    std::string delimiter;
  };
  const Case cases[] = {{awkward, ","}, {awkward, "\t"}, {sample_invoice(2), "\t"}, {sample_invoice(2), ","}};
  for (const auto& c : cases) {
    ClipboardFormat format = default_settings().formats[0];
    format.delimiter = c.delimiter;
    Rows expected = {{"Company Name", "TPIN", "Customer Name", "Customer TPIN", "Invoice Number", "Invoice Date",
                      "Invoice Type", "Payment Type", "Item Description", "Unit Price", "Tax Category", "RRP",
                      "Quantity", "UOM", "Discount", "Amount", "Subtotal", "VAT", "Total"}};
    for (const auto& item : c.invoice.line_items) expected.push_back(default_row(c.invoice, item));
    EXPECT_EQ(read_with_python_csv(format_invoice_text(c.invoice, format), c.delimiter[0]), expected)
        << c.invoice.company_name << " with " << (c.delimiter == "\t" ? "tab" : c.delimiter);

    // Several invoices: one header, then every invoice's rows.
    Rows both = expected;
    both.insert(both.end(), expected.begin() + 1, expected.end());
    EXPECT_EQ(read_with_python_csv(format_invoices_text({c.invoice, c.invoice}, format), c.delimiter[0]), both);
  }
}

TEST(ClipboardText, DefaultFormatInline) {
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
  const std::vector<ClipboardField> fields = {{"invoice_number", true}, {"line_items", true}, {"phone", false},
                                              {"tax_breakdowns", true}, {"Total", true},      {"total", true},
                                              {"total", true}};
  struct Case {
    std::string mode;
    bool headers;
    std::string expected;
  };
  const Case cases[] = {
      {"summary", true, "Invoice Number, tax_breakdowns, Total, Total, Total\nINV-1, , , 116.00, 116.00"},
      {"Inline", false, "INV-1, , , 116.00, 116.00"},
      {"inline ", false, "INV-1, , , 116.00, 116.00"},
      {"", false, "INV-1, , , 116.00, 116.00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format_invoice_text(sample_invoice(3), format_of(fields, ", ", c.headers, c.mode)), c.expected) << c.mode;
  }
}

// Every key in one format, in the invoice's field order: each column's header and value
// stand where the key does, line_items as the eight item columns, a key that names no
// text as its own header over an empty cell. Each value differs, so a swap shows.
TEST(ClipboardText, EveryKeyHeadsItsColumnInPlace) {
  struct Case {
    const char* key;
    const char* header;              // the column's header cells, tab-joined
    std::string InvoiceData::*text;  // the text it shows, given the value "v-" + key
  };
  const Case cases[] = {
      {"company_name", "Company Name", &InvoiceData::company_name},
      {"tpin", "TPIN", &InvoiceData::tpin},
      {"phone", "Phone", &InvoiceData::phone},
      {"email", "Email", &InvoiceData::email},
      {"customer_tpin", "Customer TPIN", &InvoiceData::customer_tpin},
      {"customer_name", "Customer Name", &InvoiceData::customer_name},
      {"invoice_number", "Invoice Number", &InvoiceData::invoice_number},
      {"invoice_date", "Invoice Date", &InvoiceData::invoice_date},
      {"invoice_type", "Invoice Type", &InvoiceData::invoice_type},
      {"payment_type", "Payment Type", &InvoiceData::payment_type},
      {"sdc_id", "SDC ID", &InvoiceData::sdc_id},
      {"line_items", "Item Description\tUnit Price\tTax Category\tRRP\tQuantity\tUOM\tDiscount\tAmount", nullptr},
      {"tax_breakdowns", "tax_breakdowns", nullptr},
      {"subtotal", "Subtotal", &InvoiceData::subtotal},
      {"vat", "VAT", &InvoiceData::vat},
      {"total", "Total", &InvoiceData::total},
      {"internal_data", "Internal Data", &InvoiceData::internal_data},
      {"receipt_signature", "Receipt Signature", &InvoiceData::receipt_signature},
      {"source_url", "Source URL", &InvoiceData::source_url},
      {"Total", "Total", nullptr},
      {"", "", nullptr},
  };
  constexpr const char* kItemCells = "i-desc\ti-price\ti-cat\ti-rrp\ti-qty\ti-uom\ti-disc\ti-amount";
  InvoiceData invoice;
  invoice.line_items = {{"i-desc", "i-price", "i-cat", "i-rrp", "i-qty", "i-uom", "i-disc", "i-amount"}};
  invoice.tax_breakdowns = {{"A", "16.00"}};
  for (const auto& c : cases) {
    if (c.text != nullptr) invoice.*c.text = "v-" + std::string(c.key);
  }

  std::vector<ClipboardField> every_key;
  std::string header;
  std::string values;
  for (const auto& c : cases) {
    const bool items = std::string_view(c.key) == "line_items";
    const std::string value = items ? kItemCells : c.text != nullptr ? invoice.*c.text : "";
    every_key.push_back({c.key, true});
    const char* separator = &c == cases ? "" : "\t";
    header += separator + std::string(c.header);
    values += separator + value;
    if (items) continue;
    const auto [label, cell] = lone_column(invoice, c.key);
    EXPECT_EQ(label, c.header) << c.key;
    EXPECT_EQ(cell, value) << c.key;
  }
  EXPECT_EQ(format_invoice_text(invoice, format_of(every_key, "\t", true, "inline")), header + "\n" + values);
}

// A cell that would break its row is quoted; every other cell is written as it is.
TEST(ClipboardText, QuotesOnlyCellsThatWouldBreakTheRow) {
  struct Case {
    std::string value;
    std::string delimiter;
    std::string cell;
  };
  const Case cases[] = {
      {"Kafue, Sons & Co Ltd", ",", "\"Kafue, Sons & Co Ltd\""},
      {"1,100.00", "\t", "1,100.00"},
      {"a\tb", "\t", "\"a\tb\""},
      {"line\nbreak", "\t", "\"line\nbreak\""},
      {"cr\rx", ",", "\"cr\rx\""},
      {"\"Best\" buy", ",", "\"\"\"Best\"\" buy\""},
      {"12\" pipe, \"x\"", ",", "\"12\"\" pipe, \"\"x\"\"\""},
      {"12\" pipe", ",", "12\" pipe"},
      {"a, b", ", ", "\"a, b\""},
      {"1,100.00", ", ", "1,100.00"},  // the delimiter is the two characters together
      {"a;b", "", "a;b"},              // an empty delimiter separates nothing
      {"a\nb", "", "\"a\nb\""},
      {"", ",", ""},
  };
  for (const auto& c : cases) {
    InvoiceData invoice;
    invoice.company_name = c.value;
    invoice.total = "9";
    const auto format = format_of({{"company_name", true}, {"total", true}}, c.delimiter, false, "summary");
    EXPECT_EQ(format_invoice_text(invoice, format), c.cell + c.delimiter + "9") << c.value;
  }
  // Header cells follow the same rule: an unknown key is its own label.
  EXPECT_EQ(format_invoice_text(InvoiceData{}, format_of({{"a,b", true}, {"tpin", true}}, ",", true, "summary")),
            "\"a,b\",TPIN\n,");
}

TEST(ClipboardText, NoEnabledFields) {
  const std::vector<ClipboardField> off = {{"tpin", false}};
  struct Case {
    int items;
    bool headers;
    const char* mode;
    const char* expected;
  };
  const Case cases[] = {
      {0, false, "summary", ""}, {0, true, "summary", "\n"},   {0, false, "inline", ""},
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

  EXPECT_EQ(format_invoices_text(both, format_of({{"invoice_number", true}}, ",", true, "inline")),
            "Invoice Number\nINV-1\nINV-1\nINV-2\nINV-2");
  EXPECT_EQ(format_invoices_text(both, format_of({{"invoice_number", true}}, ",", false, "inline")),
            "INV-1\nINV-1\nINV-2\nINV-2");

  // Line breaks inside a quoted cell stay in it; only a later invoice's header is dropped.
  InvoiceData crlf;
  crlf.invoice_number = "a\r\nb\n";
  EXPECT_EQ(format_invoices_text({crlf}, format_of({{"invoice_number", true}}, ",", false, "summary")), "\"a\r\nb\n\"");
  EXPECT_EQ(format_invoices_text({first, crlf}, format_of({{"invoice_number", true}}, ",", true, "summary")),
            "Invoice Number\nINV-1\n\"a\r\nb\n\"");
  // A delimiter that holds a line break splits lines as it always did: the CR before the
  // LF goes, and of a later invoice's header only its first cell's line is dropped.
  EXPECT_EQ(format_invoices_text({first, second},
                                 format_of({{"invoice_number", true}, {"vat", true}}, "\r\n", true, "summary")),
            "Invoice Number\nVAT\nINV-1\n16.00\nVAT\nINV-2\n16.00");

  // A later invoice whose text is a single (empty) line keeps it.
  EXPECT_EQ(format_invoices_text(both, format_of({}, ",", true, "summary")), "\n");
  EXPECT_EQ(format_invoices_text(both, format_of({}, ",", false, "summary")), "");
  EXPECT_EQ(format_invoices_text({first}, format_of(fields, "\t", true, "inline")),
            format_invoice_text(first, format_of(fields, "\t", true, "inline")));
}

}  // namespace
}  // namespace vorlane
