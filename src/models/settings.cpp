/*
 * Converts UserSettings to JSON text and back. Writing goes through FormWriter, which produces the
 * compact or the pretty form from one walk, using a stack of per-bracket flags for commas and
 * indentation. Reading builds a static field table for each record and hands it to the shared
 * record reader. The reader is templated on the source, so the same tables serve the settings file
 * text (JsonTextSource) and parsed arguments (JsonTreeSource).
 */
#include "src/models/settings.h"

#include <array>

#include "core/json/json_writer.h"
#include "src/models/settings_record_reader.h"
#include "src/models/settings_text_source.h"
#include "src/models/settings_tree_source.h"

namespace vorlane {

namespace {

// Writes both forms from one walk; the pretty form puts each entry on its own line,
// indented two spaces per enclosing object or list.
class FormWriter {
 public:
  explicit FormWriter(bool pretty) : pretty_(pretty) {}

  // Each open bracket pushes a flag recording whether its container has an entry yet. element and
  // close read the top flag, so every open must be matched by a close.
  void open(char bracket) {
    out_.push_back(bracket);
    has_entry_.push_back(false);
  }
  void close(char bracket) {
    // In pretty form the closing bracket goes on its own line one level out, but only after an
    // entry, so an empty list still prints as [].
    if (pretty_ && has_entry_.back()) new_line(has_entry_.size() - 1);
    has_entry_.pop_back();
    out_.push_back(bracket);
  }
  void key(std::string_view name) {
    element();
    append_json_string(out_, name);
    out_ += pretty_ ? ": " : ":";
  }
  // Emits the comma for every entry after the first. In pretty form it also starts a new line
  // indented two spaces per open bracket, so with one bracket open the entry starts two spaces in.
  // Keys call this themselves, so list_entry calls it only for list items.
  void element() {
    if (has_entry_.back()) out_.push_back(',');
    has_entry_.back() = true;
    if (pretty_) new_line(has_entry_.size());
  }
  void string(std::string_view text) { append_json_string(out_, text); }
  void boolean(bool b) { out_ += b ? "true" : "false"; }

  std::string take() { return std::move(out_); }

 private:
  void new_line(std::size_t depth) {
    out_.push_back('\n');
    out_.append(2 * depth, ' ');
  }
  bool pretty_;
  std::string out_;
  std::vector<bool> has_entry_;
};

void entry(FormWriter& w, std::string_view key, std::string_view text) {
  w.key(key);
  w.string(text);
}

void entry(FormWriter& w, std::string_view key, bool b) {
  w.key(key);
  w.boolean(b);
}

void write(FormWriter& w, const ClipboardField& f);
void write(FormWriter& w, const ClipboardFormat& f);

template <class T>
void list_entry(FormWriter& w, std::string_view key, const std::vector<T>& items) {
  w.key(key);
  w.open('[');
  for (const auto& item : items) {
    w.element();
    write(w, item);
  }
  w.close(']');
}

void write(FormWriter& w, const ClipboardField& f) {
  w.open('{');
  entry(w, "field_key", f.field_key);
  entry(w, "enabled", f.enabled);
  w.close('}');
}

void write(FormWriter& w, const ClipboardFormat& f) {
  w.open('{');
  entry(w, "name", f.name);
  list_entry(w, "fields", f.fields);
  entry(w, "delimiter", f.delimiter);
  entry(w, "include_headers", f.include_headers);
  entry(w, "line_item_mode", f.line_item_mode);
  w.close('}');
}

std::string write_settings(const UserSettings& s, bool pretty) {
  FormWriter w(pretty);
  w.open('{');
  list_entry(w, "formats", s.formats);
  entry(w, "active_format_name", s.active_format_name);
  entry(w, "theme", s.theme);
  w.close('}');
  return w.take();
}

using records::Field;
using records::read_bool;
using records::read_list;
using records::read_record;
using records::read_text;
using records::store;

template <class Src>
Result<ClipboardField> read_clipboard_field(Src& src) {
  // Captureless lambdas convert to the function pointers Field holds, which lets each table be a
  // static constexpr array built once per source type.
  static constexpr std::array<Field<Src, ClipboardField>, 2> fields{{
      {"field_key", [](Src& s, ClipboardField& r) { return store(read_text(s), r.field_key); }},
      {"enabled", [](Src& s, ClipboardField& r) { return store(read_bool(s), r.enabled); }},
  }};
  return read_record(src, fields, "struct ClipboardField", "struct ClipboardField with 2 elements");
}

template <class Src>
Result<ClipboardFormat> read_clipboard_format(Src& src) {
  static constexpr std::array<Field<Src, ClipboardFormat>, 5> fields{{
      {"name", [](Src& s, ClipboardFormat& r) { return store(read_text(s), r.name); }},
      {"fields",
       [](Src& s, ClipboardFormat& r) { return store(read_list(s, &read_clipboard_field<Src>), r.fields); }},
      {"delimiter", [](Src& s, ClipboardFormat& r) { return store(read_text(s), r.delimiter); }},
      {"include_headers", [](Src& s, ClipboardFormat& r) { return store(read_bool(s), r.include_headers); }},
      {"line_item_mode", [](Src& s, ClipboardFormat& r) { return store(read_text(s), r.line_item_mode); }},
  }};
  return read_record(src, fields, "struct ClipboardFormat", "struct ClipboardFormat with 5 elements");
}

template <class Src>
Result<UserSettings> read_user_settings(Src& src) {
  // Only theme has a when_absent filler. A settings object without theme therefore reads with
  // "system", and a two-element array form is accepted; the other fields are required.
  static constexpr std::array<Field<Src, UserSettings>, 3> fields{{
      {"formats",
       [](Src& s, UserSettings& r) { return store(read_list(s, &read_clipboard_format<Src>), r.formats); }},
      {"active_format_name", [](Src& s, UserSettings& r) { return store(read_text(s), r.active_format_name); }},
      {"theme", [](Src& s, UserSettings& r) { return store(read_text(s), r.theme); },
       [](UserSettings& r) { r.theme = default_theme(); }},
  }};
  return read_record(src, fields, "struct UserSettings", "struct UserSettings with 3 elements");
}

}  // namespace

std::string default_theme() { return "system"; }

std::string settings_to_pretty_text(const UserSettings& settings) { return write_settings(settings, true); }

std::string settings_to_json(const UserSettings& settings) { return write_settings(settings, false); }

Result<UserSettings> parse_settings_text(std::string_view text) {
  JsonTextSource src(text);
  auto settings = read_user_settings(src);
  if (!settings) return settings;
  // Runs only after a successful read, so text after the settings value, such as a second object,
  // is a fault. A read failure returns first with its own error.
  if (auto end = src.finish(); !end) return err(std::move(end).error());
  return settings;
}

Result<UserSettings> read_settings_arg(const nlohmann::json& value) {
  // No finish step here, because a parsed value has no trailing text.
  JsonTreeSource src(value);
  return read_user_settings(src);
}

Result<ClipboardFormat> read_clipboard_format_arg(const nlohmann::json& value) {
  JsonTreeSource src(value);
  return read_clipboard_format(src);
}

}  // namespace vorlane
