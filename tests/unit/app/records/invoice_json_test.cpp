// The JSON form of the invoice records: the written text, the strict readers' texts and
// the round trip.
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "app/records/invoice.h"
#include "core/json/json_writer.h"

namespace vorlane {
namespace {

using nlohmann::json;

// Compact text of a default InvoiceData. It holds nineteen keys in declaration order, every text
// field as "" and the two lists as []. The object-form error cases are built by editing it.
const char* const kEmptyInvoiceJson =
    R"({"company_name":"","tpin":"","phone":"","email":"","customer_tpin":"","customer_name":"",)"
    R"("invoice_number":"","invoice_date":"","invoice_type":"","payment_type":"","sdc_id":"",)"
    R"("line_items":[],"tax_breakdowns":[],"subtotal":"","vat":"","total":"","internal_data":"",)"
    R"("receipt_signature":"","source_url":""})";

// Every field is set, with text the writer must handle: an embedded quote, a backslash, a
// non-ASCII letter, a tab, a newline and a control byte. It also has a line item with empty
// optional fields. Amounts are strings, so the round trip compares them byte for byte.
InvoiceData sample_invoice() {
  InvoiceData inv;
  inv.company_name = "Kafue \"Best\" Traders";
  inv.tpin = "1001234567";
  inv.phone = "+260 97 1234567";
  inv.email = "sales@kafue.example";
  inv.customer_tpin = "2009876543";
  inv.customer_name = "Lusaka Café\\Bar";
  inv.invoice_number = "INV-0042";
  inv.invoice_date = "2026-12-01 10:15:00";
  inv.invoice_type = "Normal";
  inv.payment_type = "CASH";
  inv.sdc_id = "SDC-77";
  inv.line_items = {{"Maize\tmeal", "100.00", "A", "0.00", "1", "bag", "0.00", "100.00"},
                    {"Salt", "16.00", "B", "", "1", "kg", "", "16.00"}};
  inv.tax_breakdowns = {{"Taxable A", "100.00"}, {"Taxable B", "16.00"}};
  inv.subtotal = "116.00";
  inv.vat = "16.00";
  inv.total = "132.00";
  inv.internal_data = "line1\nline2";
  inv.receipt_signature = "SIG/\x01";
  inv.source_url = "https://portal.zra.org.zm/invoice?x=1";
  return inv;
}

// The valid object form of the empty invoice, to be edited by a case.
json empty_invoice_object() { return json::parse(kEmptyInvoiceJson); }

// Array form of the empty invoice: 19 elements in field order. Indexes 11 and 12 (line_items and
// tax_breakdowns) are empty arrays and every other element is "".
json empty_invoice_array() {
  json a = json::array();
  for (int i = 0; i < 19; ++i) a.push_back(i == 11 || i == 12 ? json::array() : json(""));
  return a;
}

TEST(InvoiceJsonWrite, EmptyRecordsWriteEveryKeyInDeclarationOrder) {
  const std::string text = invoice_to_json(InvoiceData{});
  EXPECT_EQ(text, kEmptyInvoiceJson);
  // 303 is the byte count of kEmptyInvoiceJson, so the compact writer adds no spaces or newlines
  // anywhere.
  EXPECT_EQ(text.size(), 303u);

  // One default element in each list shows that nested records also write every key, in
  // declaration order, as empty strings.
  InvoiceData one_tax;
  one_tax.tax_breakdowns.push_back({});
  one_tax.line_items.push_back({});
  const std::string with_lists = invoice_to_json(one_tax);
  EXPECT_NE(with_lists.find(R"("tax_breakdowns":[{"label":"","amount":""}])"), std::string::npos);
  EXPECT_NE(with_lists.find(R"("line_items":[{"description":"","unit_price":"","tax_category":"",)"
                            R"("rrp":"","quantity":"","uom":"","discount":"","amount":""}])"),
            std::string::npos);
}

TEST(InvoiceJsonWrite, EscapesOnlyQuoteBackslashAndControlCharacters) {
  InvoiceData inv;
  inv.company_name = "a\"b\\\b\f\r\t\n\x01\x1f/\xC3\xA9\x7F";
  const std::string text = invoice_to_json(inv);
  // rfind with start position 0 acts as a prefix test: it returns 0 only when the text begins with
  // the expected opening.
  EXPECT_EQ(text.rfind(R"({"company_name":"a\"b\\\b\f\r\t\n\u0001\u001f/)"
                       "\xC3\xA9\x7F\",",
                       0),
            0u)
      << text;
}

// write_invoice_data appends to a writer that is already inside an object and just after a key.
// The invoice becomes the value of "invoice", and the caller closes the outer object.
TEST(InvoiceJsonWrite, WritesIntoATextUnderConstruction) {
  core::JsonWriter out;
  out.begin_object().key("url").string("u").key("invoice");
  write_invoice_data(InvoiceData{}, out);
  out.end_object();
  EXPECT_EQ(out.text(), std::string(R"({"url":"u","invoice":)") + kEmptyInvoiceJson + "}");
}

TEST(InvoiceJsonRoundTrip, WrittenTextReadsBackEqualWithKeysUnsorted) {
  const InvoiceData inv = sample_invoice();
  const std::string text = invoice_to_json(inv);
  // The text starts with company_name and ends with source_url, so the writer keeps declaration
  // order.
  EXPECT_EQ(text.rfind("{\"company_name\":", 0), 0u);
  EXPECT_NE(text.find(",\"source_url\":\"https://portal.zra.org.zm/invoice?x=1\"}"), std::string::npos);
  EXPECT_NE(text.find("\"total\":\"132.00\""), std::string::npos) << "amounts stay strings";

  // read_invoice_data gets a parsed nlohmann::json, whose default object type keeps keys sorted.
  // Writing the result back must still reproduce the declaration-order text exactly.
  auto back = read_invoice_data(json::parse(text));
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(*back, inv);
  EXPECT_EQ(invoice_to_json(*back), text);
}

TEST(InvoiceJsonRead, AcceptsBothFormsNestedAndMixed) {
  const InvoiceData inv = sample_invoice();
  json object = json::parse(invoice_to_json(inv));
  // The object form is padded with keys the reader must ignore: an unknown key, a key that differs
  // only in case, and extra keys inside a line item and a tax line.
  object["unknown"] = nullptr;
  object["Company_Name"] = 5;
  object["line_items"][0]["extra"] = json::array({1, 2});
  object["tax_breakdowns"][1]["x"] = json::object();

  // The array form of the same invoice, holding one line item in array form.
  json array = json::array();
  // Copying the values in field order turns the padded object into the 19-element array form,
  // which drops the ignored top-level keys.
  for (const char* key : {"company_name", "tpin", "phone", "email", "customer_tpin", "customer_name", "invoice_number",
                          "invoice_date", "invoice_type", "payment_type", "sdc_id", "line_items", "tax_breakdowns",
                          "subtotal", "vat", "total", "internal_data", "receipt_signature", "source_url"}) {
    array.push_back(object[key]);
  }
  const auto& li = inv.line_items[1];
  array[11][1] = json::array(
      {li.description, li.unit_price, li.tax_category, li.rrp, li.quantity, li.uom, li.discount, li.amount});
  array[12][0] = json::array({"Taxable A", "100.00"});

  // Each list element may use either form, and both must read back equal to the sample. An empty
  // array gives an empty list, not an error.
  auto list = read_invoice_list(json::array({object, array}));
  ASSERT_TRUE(list.ok()) << list.error();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0], inv);
  EXPECT_EQ((*list)[1], inv);

  auto empty = read_invoice_list(json::array());
  ASSERT_TRUE(empty.ok());
  EXPECT_TRUE(empty->empty());
}

// One row of an error table: a label for the failure message, the JSON to read and the exact error
// text expected.
struct ReadCase {
  const char* what;
  json value;
  std::string expected;
};

// with and without take the base by value, so each case edits its own copy.
json with(json base, const char* key, json value) {
  base[key] = std::move(value);
  return base;
}

json without(json base, const char* key) {
  base.erase(key);
  return base;
}

TEST(InvoiceJsonRead, InvoiceErrorTexts) {
  // array18 and array20 remove or add one element of the 19-element array form. array_bad_list
  // puts a string where the line_items list belongs.
  json array18 = empty_invoice_array();
  array18.erase(array18.size() - 1);
  json array20 = empty_invoice_array();
  array20.push_back("");
  json array_bad_list = empty_invoice_array();
  array_bad_list[11] = "";
  // The reader treats the differently cased key as unknown, so company_name counts as missing.
  json capital = without(empty_invoice_object(), "company_name");
  capital["Company_Name"] = "x";

  // A wrong type is reported before a missing key: tpin is missing, yet vat's integer is reported.
  // Among type faults, the key first in byte order wins, so email comes before phone even though
  // phone is declared first. A short array names the 19 elements it needs, while a long one only
  // says fewer are expected.
  const ReadCase cases[] = {
      {"number for a text", with(empty_invoice_object(), "total", 116.0),
       "invalid type: floating point `116.0`, expected a string"},
      {"integer for a text", with(empty_invoice_object(), "total", 116),
       "invalid type: integer `116`, expected a string"},
      {"empty object", json::object(), "missing field `company_name`"},
      {"type before missing key", with(without(empty_invoice_object(), "tpin"), "vat", 16),
       "invalid type: integer `16`, expected a string"},
      {"first faulty key in byte order", with(with(empty_invoice_object(), "email", true), "phone", nullptr),
       "invalid type: boolean `true`, expected a string"},
      {"key case counts", capital, "missing field `company_name`"},
      {"null text", with(empty_invoice_object(), "sdc_id", nullptr), "invalid type: null, expected a string"},
      {"null list", with(empty_invoice_object(), "line_items", nullptr), "invalid type: null, expected a sequence"},
      {"missing list", without(empty_invoice_object(), "tax_breakdowns"), "missing field `tax_breakdowns`"},
      {"array too short", array18, "invalid length 18, expected struct InvoiceData with 19 elements"},
      {"array too long", array20, "invalid length 20, expected fewer elements in array"},
      {"array element not a list", array_bad_list, "invalid type: string \"\", expected a sequence"},
      {"neither object nor array", "x", "invalid type: string \"x\", expected struct InvoiceData"},
      {"nested line item", with(empty_invoice_object(), "line_items", json::array({json::array({"a"})})),
       "invalid length 1, expected struct LineItem with 8 elements"},
      {"nested tax line", with(empty_invoice_object(), "tax_breakdowns", json::array({json::object()})),
       "missing field `label`"},
  };
  // ASSERT_FALSE ends the test at the first case that reads without error, before error() is
  // called on it.
  for (const auto& c : cases) {
    auto read = read_invoice_data(c.value);
    ASSERT_FALSE(read.ok()) << c.what;
    EXPECT_EQ(read.error(), c.expected) << c.what;
  }
}

TEST(InvoiceJsonRead, LineItemTaxLineAndListErrorTexts) {
  const json seven = json::array({"", "", "", "", "", "", ""});
  const json three = json::array({"a", "b", "c"});
  EXPECT_EQ(read_line_item(seven).error(), "invalid length 7, expected struct LineItem with 8 elements");
  EXPECT_EQ(read_line_item(json::array({"", "", "", "", "", "", "", 1})).error(),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(read_line_item(json::object({{"description", ""}})).error(), "missing field `unit_price`");
  // A tax line given three elements reports too many, whereas a seven-element line item reports
  // the eight it needs. This matches the long and short array rows of the invoice table.
  EXPECT_EQ(read_tax_breakdown(three).error(), "invalid length 3, expected fewer elements in array");
  EXPECT_EQ(read_tax_breakdown(json::object()).error(), "missing field `label`");
  // Unknown keys in a tax line are ignored, as they are at the invoice level.
  EXPECT_EQ(read_tax_breakdown(json::object({{"label", ""}, {"amount", ""}, {"z", nullptr}})).value(), TaxBreakdown{});
  EXPECT_EQ(read_tax_breakdown(json::array({"L", "A"})).value(), (TaxBreakdown{"L", "A"}));
  // A value that is neither object nor array is reported with the struct name the reader expected.
  EXPECT_EQ(read_tax_breakdown(json(2)).error(), "invalid type: integer `2`, expected struct TaxBreakdown");

  // read_invoice_list requires an array, and an object is described as "map".
  EXPECT_EQ(read_invoice_list(json::object()).error(), "invalid type: map, expected a sequence");
  // The list reader stops at the first bad element and returns that element's error unchanged,
  // with no index added.
  EXPECT_EQ(read_invoice_list(json::array({empty_invoice_object(), "x"})).error(),
            "invalid type: string \"x\", expected struct InvoiceData");
  EXPECT_EQ(read_invoice_list(json::array({empty_invoice_object(), with(empty_invoice_object(), "tpin", 1)})).error(),
            "invalid type: integer `1`, expected a string");
}

}  // namespace
}  // namespace vorlane
