// The two copy commands through the dispatcher, with a clipboard that records or refuses.
#include <gtest/gtest.h>

#include "app/commands/clipboard_export.h"
#include "app/records/settings_defaults.h"
#include "core/json/json_writer.h"
#include "tests/support/fake_app.h"
#include "tests/support/settings_test_support.h"

namespace vorlane {
namespace {

using test_support::FakeApp;
using testing_support::call;

const char* const kInvoice =
    R"({"company_name":"Acme","tpin":"1","phone":"","email":"","customer_tpin":"","customer_name":"B",)"
    R"("invoice_number":"INV-1","invoice_date":"","invoice_type":"","payment_type":"","sdc_id":"",)"
    R"("line_items":[{"description":"Pen","unit_price":"2","tax_category":"A","rrp":"","quantity":"3",)"
    R"("uom":"EA","discount":"","amount":"6"}],"tax_breakdowns":[],"subtotal":"","vat":"","total":"6",)"
    R"("internal_data":"","receipt_signature":"","source_url":"u"})";

// Parses the settings JSON and takes the first entry of "formats" as JSON text, so it can be
// spliced into a command's arguments as a JSON value.
std::string default_format() {
  return nlohmann::json::parse(settings_to_json(default_settings()))["formats"][0].dump();
}

TEST(CopyCommands, ReplyIsTheTextWritten) {
  FakeApp app;
  const std::string format = default_format();
  // A successful copy replies with the copied text itself, encoded as a JSON string, and adds
  // exactly one entry to the fake clipboard.
  const auto one =
      call("copy_invoice_to_clipboard", std::string(R"({"data":)") + kInvoice + R"(,"format":)" + format + "}", &app);
  ASSERT_TRUE(one.ok) << one.json;
  ASSERT_EQ(app.clipboard.size(), 1u);
  EXPECT_EQ(one.json, core::json_string(app.clipboard[0]));
  // The data row follows a newline, so a header line comes first. Empty fields stay as empty cells
  // between the tabs, in the default format's column order.
  EXPECT_NE(app.clipboard[0].find("\nAcme\t1\tB\t\tINV-1\t\t\t\tPen\t2\tA\t\t3\tEA\t\t6\t\t\t6"), std::string::npos);

  // The same invoice twice, the second in array form: one header, two rows.
  const auto invoice = nlohmann::json::parse(kInvoice);
  // Builds the array form: the invoice's values in a fixed field order with no keys. The command
  // must read it the same way as the object form.
  nlohmann::json array_form = nlohmann::json::array();
  for (const char* key : {"company_name", "tpin", "phone", "email", "customer_tpin", "customer_name", "invoice_number",
                          "invoice_date", "invoice_type", "payment_type", "sdc_id", "line_items", "tax_breakdowns",
                          "subtotal", "vat", "total", "internal_data", "receipt_signature", "source_url"}) {
    array_form.push_back(invoice[key]);
  }
  // A list that mixes both forms of the same invoice.
  const std::string invoices = "[" + std::string(kInvoice) + "," + array_form.dump() + "]";
  const auto many =
      call("copy_invoices_to_clipboard", R"({"format":)" + format + R"(,"invoices":)" + invoices + "}", &app);
  ASSERT_TRUE(many.ok) << many.json;
  ASSERT_EQ(app.clipboard.size(), 2u);
  EXPECT_EQ(many.json, core::json_string(app.clipboard[1]));
  // The two-invoice text is the one-invoice text followed by its data row again. The substring
  // from the first newline is that row with its leading newline, so the header appears only once.
  EXPECT_EQ(app.clipboard[1], app.clipboard[0] + app.clipboard[0].substr(app.clipboard[0].find('\n')));
}

TEST(CopyCommands, Failures) {
  FakeApp app;
  const std::string format = default_format();
  // An empty list is refused with the clipboard error prefix, and nothing is written.
  EXPECT_EQ(call("copy_invoices_to_clipboard", R"({"invoices":[],"format":)" + format + "}", &app).json,
            core::json_string("Clipboard error: No invoices to copy"));
  EXPECT_TRUE(app.clipboard.empty());

  // Arguments are read in order; the first fault is the one reported.
  EXPECT_EQ(
      call("copy_invoice_to_clipboard", R"({"data":{},"format":null})", &app).json,
      core::json_string("invalid args `data` for command `copy_invoice_to_clipboard`: missing field `company_name`"));
  // With valid data, the null format becomes the first fault. The message names the type that was
  // expected.
  EXPECT_EQ(call("copy_invoice_to_clipboard", std::string(R"({"data":)") + kInvoice + R"(,"format":null})", &app).json,
            core::json_string("invalid args `format` for command `copy_invoice_to_clipboard`: "
                              "invalid type: null, expected struct ClipboardFormat"));
  // An object where a list is expected is a type fault on `invoices`, reported before any copying.
  EXPECT_EQ(call("copy_invoices_to_clipboard", R"({"invoices":{},"format":)" + format + "}", &app).json,
            core::json_string("invalid args `invoices` for command `copy_invoices_to_clipboard`: "
                              "invalid type: map, expected a sequence"));
  // None of the rejected calls above reached the fake clipboard.
  EXPECT_TRUE(app.clipboard.empty());

  // Once a refusal text is set, the fake clipboard fails with it. The command rejects with that
  // text behind the "Clipboard error: " prefix.
  app.clipboard_refusal = "The native clipboard is not accessible due to being held by another party.";
  const auto refused =
      call("copy_invoice_to_clipboard", std::string(R"({"data":)") + kInvoice + R"(,"format":)" + format + "}", &app);
  EXPECT_FALSE(refused.ok);
  EXPECT_EQ(refused.json, core::json_string("Clipboard error: " + *app.clipboard_refusal));
}

}  // namespace
}  // namespace vorlane
