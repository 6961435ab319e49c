// The clipboard text builder and copy_invoice_to_clipboard / copy_invoices_to_clipboard.
#include "app/commands/clipboard_export.h"

#include <type_traits>
#include <utility>

#include "app/calls/app_error.h"
#include "app/calls/command_table.h"
#include "app/records/invoice_fields.h"
#include "core/call/args.h"
#include "core/json/json_writer.h"
#include "shell/api/app_handle.h"

namespace vorlane {

namespace {

constexpr std::string_view kLineItems = records::name_of(&InvoiceData::line_items);

// One field key as the rows show it: the line-item columns, or one column headed by the
// label of the invoice text that the key names and holding that text. A key that names
// no text heads its column itself and leaves its cells empty.
struct Column {
  bool line_items;
  std::string_view label;  // in the field table, or the key itself
  const std::string InvoiceData::*text;
};

Column column_of(std::string_view key) {
  Column column{key == kLineItems, key, nullptr};
  records::visit_table<InvoiceData>([&](std::size_t, const auto& field) {
    if constexpr (std::is_same_v<typename std::remove_cvref_t<decltype(field)>::member_type, std::string>) {
      if (field.name == key) {
        column.label = field.label;
        column.text = field.member;
        return false;
      }
    }
    return true;
  });
  return column;
}

std::vector<Column> enabled_columns(const ClipboardFormat& format) {
  std::vector<Column> columns;
  for (const auto& f : format.fields) {
    if (f.enabled) columns.push_back(column_of(f.field_key));
  }
  return columns;
}

// Delimited text with the places of its quoted cells, so that a line break inside a cell
// can be told from one between rows.
struct DelimitedText {
  std::string text;
  std::vector<std::pair<std::size_t, std::size_t>> quoted;  // [begin, end) of each quoted cell
};

// A cell that would break its row when pasted: it holds the delimiter (an empty one
// separates nothing), a CR or an LF, or it begins with a double quote.
bool needs_quotes(std::string_view value, std::string_view delimiter) {
  return (!delimiter.empty() && value.find(delimiter) != std::string_view::npos) ||
         value.find_first_of("\r\n") != std::string_view::npos || (!value.empty() && value.front() == '"');
}

// Writes rows of cells: cells joined by the delimiter, rows by "\n"; a cell that needs it
// goes between double quotes with its own double quotes doubled, as spreadsheets read it.
class RowWriter {
 public:
  RowWriter(DelimitedText& out, std::string_view delimiter) : out_(out), delimiter_(delimiter) {}

  void cell(std::string_view value) {
    std::string& text = out_.text;
    if (!first_cell_) text += delimiter_;
    first_cell_ = false;
    if (!needs_quotes(value, delimiter_)) {
      text += value;
      return;
    }
    const std::size_t begin = text.size();
    text += '"';
    for (char c : value) {
      if (c == '"') text += '"';
      text += c;
    }
    text += '"';
    out_.quoted.emplace_back(begin, text.size());
  }

  void next_row() {
    if (!first_row_) out_.text += '\n';
    first_row_ = false;
    first_cell_ = true;
  }

 private:
  DelimitedText& out_;
  std::string_view delimiter_;
  bool first_row_ = true;
  bool first_cell_ = true;
};

void header_row(RowWriter& row, const std::vector<Column>& columns, bool inline_mode) {
  row.next_row();
  for (const auto& column : columns) {
    if (!column.line_items) {
      row.cell(column.label);
    } else if (inline_mode) {
      records::visit_table<LineItem>([&](std::size_t, const auto& field) {
        row.cell(field.label);
        return true;
      });
    }
  }
}

// item: the line item of this row; null gives empty item cells (an invoice without items).
void value_row(RowWriter& row, const std::vector<Column>& columns, const InvoiceData& invoice, bool inline_mode,
               const LineItem* item) {
  static const LineItem kNoItem;
  row.next_row();
  for (const auto& column : columns) {
    if (!column.line_items) {
      row.cell(column.text != nullptr ? std::string_view(invoice.*column.text) : std::string_view());
    } else if (inline_mode) {
      records::visit_fields<LineItem>(item != nullptr ? *item : kNoItem,
                                      [&](std::size_t, const auto&, const std::string& value) {
                                        row.cell(value);
                                        return true;
                                      });
    }
  }
}

DelimitedText invoice_text(const InvoiceData& invoice, const ClipboardFormat& format) {
  const bool inline_mode = format.line_item_mode == "inline";
  const auto columns = enabled_columns(format);
  DelimitedText out;
  RowWriter row(out, format.delimiter);
  if (format.include_headers) header_row(row, columns, inline_mode);
  if (inline_mode && !invoice.line_items.empty()) {
    for (const auto& item : invoice.line_items) value_row(row, columns, invoice, true, &item);
  } else {
    value_row(row, columns, invoice, inline_mode, nullptr);
  }
  return out;
}

// Lines of a text: a CR before an LF goes with it, and a final LF gives no empty line. A
// line break inside a quoted cell belongs to the cell.
std::vector<std::string_view> split_lines(const DelimitedText& delimited) {
  const std::string_view text = delimited.text;
  auto quoted = delimited.quoted.begin();
  auto inside_quotes = [&](std::size_t at) {
    while (quoted != delimited.quoted.end() && quoted->second <= at) ++quoted;
    return quoted != delimited.quoted.end() && quoted->first <= at;
  };
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  for (std::size_t at = text.find('\n'); at != std::string_view::npos; at = text.find('\n', at + 1)) {
    if (inside_quotes(at)) continue;
    std::size_t end = at;
    if (end > start && text[end - 1] == '\r') --end;
    lines.push_back(text.substr(start, end - start));
    start = at + 1;
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

}  // namespace

std::string format_invoice_text(const InvoiceData& invoice, const ClipboardFormat& format) {
  return invoice_text(invoice, format).text;
}

std::string format_invoices_text(const std::vector<InvoiceData>& invoices, const ClipboardFormat& format) {
  std::string text;
  bool first_line = true;
  bool first_invoice = true;
  for (const auto& invoice : invoices) {
    const DelimitedText own = invoice_text(invoice, format);
    const auto lines = split_lines(own);
    const bool drop_header = !first_invoice && format.include_headers && lines.size() >= 2;
    for (std::size_t i = drop_header ? 1 : 0; i < lines.size(); ++i) {
      if (!first_line) text += '\n';
      first_line = false;
      text += lines[i];
    }
    first_invoice = false;
  }
  return text;
}

namespace {

constexpr std::string_view kCopyOne = "copy_invoice_to_clipboard";
constexpr std::string_view kCopyMany = "copy_invoices_to_clipboard";

core::CommandReply put_on_clipboard(const CommandContext& ctx, const std::string& text) {
  if (auto written = ctx.app->write_clipboard_text(text); !written) {
    return core::CommandReply::error(AppError::Clipboard(std::move(written).error()));
  }
  return core::CommandReply::value(core::json_string(text));
}

core::CommandReply copy_invoice_command(const core::Payload& payload, const CommandContext& ctx) {
  auto invoice = core::read_arg(payload, kCopyOne, "data", read_invoice_data);
  if (!invoice) return core::CommandReply::failure(invoice.error());
  auto format = core::read_arg(payload, kCopyOne, "format", read_clipboard_format_arg);
  if (!format) return core::CommandReply::failure(format.error());
  return put_on_clipboard(ctx, format_invoice_text(*invoice, *format));
}

core::CommandReply copy_invoices_command(const core::Payload& payload, const CommandContext& ctx) {
  auto invoices = core::read_arg(payload, kCopyMany, "invoices", read_invoice_list);
  if (!invoices) return core::CommandReply::failure(invoices.error());
  auto format = core::read_arg(payload, kCopyMany, "format", read_clipboard_format_arg);
  if (!format) return core::CommandReply::failure(format.error());
  if (invoices->empty()) return core::CommandReply::error(AppError::Clipboard("No invoices to copy"));
  return put_on_clipboard(ctx, format_invoices_text(*invoices, *format));
}

}  // namespace

void register_clipboard_commands(CommandTable& table) {
  table.add_inline(std::string(kCopyOne), copy_invoice_command);
  table.add_inline(std::string(kCopyMany), copy_invoices_command);
}

}  // namespace vorlane
