// The clipboard text builder and copy_invoice_to_clipboard / copy_invoices_to_clipboard.
#include "src/commands/clipboard_export.h"

#include <array>

#include "src/lib/app_handle.h"
#include "src/lib/args.h"
#include "src/lib/command_table.h"
#include "src/lib/json_writer.h"

namespace vorlane {

namespace {

// One text field of InvoiceData: the key used in a format's field list, the label for the header
// row, and a pointer to the member that holds the value of any invoice.
struct TextField {
  std::string_view key;
  std::string_view label;
  std::string InvoiceData::*member;
};

// Searched linearly by find_text_field, so a key listed here gets its label and value. The output
// column order comes from the format's field list, not from this table.
const std::array<TextField, 17> kTextFields{{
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
    {"subtotal", "Subtotal", &InvoiceData::subtotal},
    {"vat", "VAT", &InvoiceData::vat},
    {"total", "Total", &InvoiceData::total},
    {"internal_data", "Internal Data", &InvoiceData::internal_data},
    {"receipt_signature", "Receipt Signature", &InvoiceData::receipt_signature},
    {"source_url", "Source URL", &InvoiceData::source_url},
}};

// Header cells for an inline line item, matched to values by position, so this order must stay the
// same as line_item_values.
constexpr std::array<std::string_view, 8> kLineItemLabels{
    "Item Description", "Unit Price", "Tax Category", "RRP", "Quantity", "UOM", "Discount", "Amount",
};

// The one enabled key with no text field: in inline mode it expands to eight item cells in place,
// and otherwise it adds no cell to any row.
constexpr std::string_view kLineItems = "line_items";

const TextField* find_text_field(std::string_view key) {
  for (const auto& f : kTextFields) {
    if (f.key == key) return &f;
  }
  return nullptr;
}

// The order matches kLineItemLabels. The pointers stay valid only while item lives.
std::array<const std::string*, 8> line_item_values(const LineItem& item) {
  return {&item.description, &item.unit_price, &item.tax_category, &item.rrp,
          &item.quantity,    &item.uom,        &item.discount,     &item.amount};
}

// Joins cells with a separator: the delimiter within a row, "\n" between rows.
class Joiner {
 public:
  explicit Joiner(std::string_view delimiter) : delimiter_(delimiter) {}
  // The delimiter goes before every cell but the first, so an empty cell still takes its place:
  // cells "a", "" and "b" with "\t" give "a\t\tb".
  void cell(std::string_view text) {
    if (!first_) out_ += delimiter_;
    first_ = false;
    out_ += text;
  }
  std::string take() { return std::move(out_); }

 private:
  // A view, so the delimiter passed in must outlive the Joiner. Here that is format.delimiter or a
  // literal.
  std::string_view delimiter_;
  std::string out_;
  bool first_ = true;
};

// Keeps the format's order and any duplicate keys, and drops disabled fields.
std::vector<std::string_view> enabled_keys(const ClipboardFormat& format) {
  std::vector<std::string_view> keys;
  for (const auto& f : format.fields) {
    if (f.enabled) keys.push_back(f.field_key);
  }
  return keys;
}

// A key without a text field is labelled with the key itself. The header and value rows treat
// line_items alike, so their columns stay aligned in both modes.
std::string header_row(const std::vector<std::string_view>& keys, const ClipboardFormat& format, bool inline_mode) {
  Joiner row(format.delimiter);
  for (auto key : keys) {
    if (key != kLineItems) {
      row.cell(field_label(key));
    } else if (inline_mode) {
      for (auto label : kLineItemLabels) row.cell(label);
    }
  }
  return row.take();
}

// item: the line item of this row; null gives empty item cells (an invoice without items).
std::string value_row(const std::vector<std::string_view>& keys, const ClipboardFormat& format,
                      const InvoiceData& invoice, bool inline_mode, const LineItem* item) {
  // A default-constructed LineItem supplies the eight item cells when an invoice has no items, so
  // its row keeps the header's width.
  static const LineItem kNoItem;
  Joiner row(format.delimiter);
  for (auto key : keys) {
    if (key != kLineItems) {
      row.cell(field_value(invoice, key));
    } else if (inline_mode) {
      for (const std::string* value : line_item_values(item != nullptr ? *item : kNoItem)) row.cell(*value);
    }
  }
  return row.take();
}

// Lines of a text: a CR before an LF goes with it, and a final LF gives no empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto lf = text.find('\n');
    std::string_view line = text.substr(0, lf);
    // Only a CR directly before an LF is dropped, so "a\r\nb\n" gives "a" and "b". A CR at the
    // very end with no LF after it stays, and an empty middle line is kept.
    if (lf != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (lf == std::string_view::npos) break;
    text.remove_prefix(lf + 1);
  }
  return lines;
}

}  // namespace

// An unknown key, including line_items, gives an empty value.
std::string field_value(const InvoiceData& invoice, std::string_view key) {
  const TextField* f = find_text_field(key);
  return f != nullptr ? invoice.*(f->member) : std::string();
}

// An unknown key is its own label.
std::string field_label(std::string_view key) {
  const TextField* f = find_text_field(key);
  return std::string(f != nullptr ? f->label : key);
}

// Inline mode needs line_item_mode to be exactly "inline". With headers on and three items, the
// text is four lines: the header, then the invoice fields repeated on each item row. Outside
// inline mode there is one row and no item cells.
std::string format_invoice_text(const InvoiceData& invoice, const ClipboardFormat& format) {
  const bool inline_mode = format.line_item_mode == "inline";
  const auto keys = enabled_keys(format);
  std::vector<std::string> rows;
  if (format.include_headers) rows.push_back(header_row(keys, format, inline_mode));
  if (inline_mode && !invoice.line_items.empty()) {
    for (const auto& item : invoice.line_items) rows.push_back(value_row(keys, format, invoice, true, &item));
  } else {
    rows.push_back(value_row(keys, format, invoice, inline_mode, nullptr));
  }
  Joiner text("\n");
  for (const auto& r : rows) text.cell(r);
  return text.take();
}

// Each invoice is formatted alone and split into lines, and every invoice after the first loses
// its first line, the header. Two invoices with headers on and two items each give 3 + 2 = 5
// lines.
std::string format_invoices_text(const std::vector<InvoiceData>& invoices, const ClipboardFormat& format) {
  Joiner text("\n");
  bool first = true;
  for (const auto& invoice : invoices) {
    const std::string own = format_invoice_text(invoice, format);
    auto lines = split_lines(own);
    // The check for at least two lines keeps a text that split into a single line, such as an
    // empty header and an empty row ("\n" gives one empty line).
    const bool drop_header = !first && format.include_headers && lines.size() >= 2;
    for (std::size_t i = drop_header ? 1 : 0; i < lines.size(); ++i) text.cell(lines[i]);
    first = false;
  }
  return text.take();
}

namespace {

constexpr std::string_view kCopyOne = "copy_invoice_to_clipboard";
constexpr std::string_view kCopyMany = "copy_invoices_to_clipboard";

// On success the reply holds the copied text as a JSON string. A failed write becomes a Clipboard
// error that carries the writer's message.
CommandReply put_on_clipboard(const CommandContext& ctx, const std::string& text) {
  if (auto written = ctx.app->write_clipboard_text(text); !written) {
    return CommandReply::error(AppError::Clipboard(std::move(written).error()));
  }
  return CommandReply::value(json_string(text));
}

// The arguments are read in order, data then format. The first one missing or malformed ends the
// command with a failure before anything is formatted.
CommandReply copy_invoice_command(const Payload& payload, const CommandContext& ctx) {
  auto invoice = read_arg(payload, kCopyOne, "data", read_invoice_data);
  if (!invoice) return CommandReply::failure(invoice.error());
  auto format = read_arg(payload, kCopyOne, "format", read_clipboard_format_arg);
  if (!format) return CommandReply::failure(format.error());
  return put_on_clipboard(ctx, format_invoice_text(*invoice, *format));
}

CommandReply copy_invoices_command(const Payload& payload, const CommandContext& ctx) {
  auto invoices = read_arg(payload, kCopyMany, "invoices", read_invoice_list);
  if (!invoices) return CommandReply::failure(invoices.error());
  auto format = read_arg(payload, kCopyMany, "format", read_clipboard_format_arg);
  if (!format) return CommandReply::failure(format.error());
  // Checked only after both arguments parse: an empty list is an error reply, not an argument
  // failure.
  if (invoices->empty()) return CommandReply::error(AppError::Clipboard("No invoices to copy"));
  return put_on_clipboard(ctx, format_invoices_text(*invoices, *format));
}

}  // namespace

// These names are the same constants used in the argument error messages.
void register_clipboard_commands(CommandTable& table) {
  table.add_inline(std::string(kCopyOne), copy_invoice_command);
  table.add_inline(std::string(kCopyMany), copy_invoices_command);
}

}  // namespace vorlane
