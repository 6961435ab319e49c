// Walks a parsed value for the record readers: one frame per open object or array.
#include "app/records/json_tree_source.h"

#include <fmt/format.h>

#include "app/records/record_texts.h"
#include "core/json/json_value.h"

namespace vorlane {

// Every kind of number nlohmann keeps (signed, unsigned, floating) falls to the default and reads
// as Number.
core::Result<JsonShape> JsonTreeSource::peek() {
  switch (current_->type()) {
    case nlohmann::json::value_t::object: return JsonShape::Object;
    case nlohmann::json::value_t::array: return JsonShape::Array;
    case nlohmann::json::value_t::string: return JsonShape::String;
    case nlohmann::json::value_t::boolean: return JsonShape::Boolean;
    case nlohmann::json::value_t::null: return JsonShape::Null;
    // Bytes are met only where a record or a list stands, which never takes them.
    default: return JsonShape::Number;
  }
}

// Containers are cut down to an empty object or array, so none of their contents reach the fault
// text; binary counts as an array here.
core::Result<nlohmann::json> JsonTreeSource::take_for_type_fault() {
  switch (current_->type()) {
    case nlohmann::json::value_t::object: return nlohmann::json::object();
    case nlohmann::json::value_t::array:
    case nlohmann::json::value_t::binary: return nlohmann::json::array();
    default: return *current_;
  }
}

// Record readers call this only after peek gave String.
core::Result<std::string> JsonTreeSource::take_string() { return current_->get<std::string>(); }

core::Result<bool> JsonTreeSource::take_bool() { return current_->get<bool>(); }

// The value's serialisation stands for its text, e.g. 42 gives "42".
core::Result<std::string> JsonTreeSource::take_number() { return current_->dump(); }

// Objects and arrays share one frame shape; current_ stays on the container until next_key or
// next_element moves it to an entry.
core::Result<void> JsonTreeSource::open() {
  frames_.push_back(Frame{current_, current_->cbegin()});
  return {};
}

// Reaching the end pops the frame before reporting it, so the call that finds a container
// exhausted also closes it.
core::Result<std::optional<std::string_view>> JsonTreeSource::next_key() {
  Frame& frame = frames_.back();
  if (frame.next == frame.container->cend()) {
    frames_.pop_back();
    return std::optional<std::string_view>();
  }
  const std::string& key = frame.next.key();
  current_ = &*frame.next;
  ++frame.next;
  return std::optional<std::string_view>(key);
}

core::Result<bool> JsonTreeSource::next_element() {
  Frame& frame = frames_.back();
  if (frame.next == frame.container->cend()) {
    frames_.pop_back();
    return false;
  }
  current_ = &*frame.next;
  ++frame.next;
  return true;
}

// Reached while the array's frame is still open, after next_element found an entry past the last
// field: a 7-element array gives length 7.
std::string JsonTreeSource::extra_element_fault() const {
  return records::invalid_length(frames_.back().container->size(), records::kFewerElements);
}

}  // namespace vorlane
