/*
 * Walks a parsed nlohmann value for the record readers. current_ points at the value under the
 * cursor, and each open object or array pushes a frame holding the iterator to its next child.
 * Moving on only repoints current_, which is why skipping needs no work.
 */
#include "src/models/settings_tree_source.h"

#include <fmt/format.h>

#include "core/json/json_value.h"

namespace vorlane {

Result<JsonShape> JsonTreeSource::peek() {
  switch (current_->type()) {
    case nlohmann::json::value_t::object: return JsonShape::Object;
    case nlohmann::json::value_t::array: return JsonShape::Array;
    case nlohmann::json::value_t::string: return JsonShape::String;
    case nlohmann::json::value_t::boolean: return JsonShape::Boolean;
    case nlohmann::json::value_t::null: return JsonShape::Null;
    default: return JsonShape::Number;
  }
}

Result<std::string> JsonTreeSource::describe() { return describe_json_value(*current_); }

Result<std::string> JsonTreeSource::take_string() { return current_->get<std::string>(); }

Result<bool> JsonTreeSource::take_bool() { return current_->get<bool>(); }

Result<void> JsonTreeSource::open() {
  frames_.push_back(Frame{current_, current_->cbegin()});
  return {};
}

Result<std::optional<std::string>> JsonTreeSource::next_key() {
  Frame& frame = frames_.back();
  // At the end the frame is popped and an empty key is returned, which ends the reader's loop. An
  // object must have been opened first.
  if (frame.next == frame.container->cend()) {
    frames_.pop_back();
    return std::optional<std::string>();
  }
  std::string key = frame.next.key();
  current_ = &*frame.next;
  ++frame.next;
  return std::optional<std::string>(std::move(key));
}

Result<bool> JsonTreeSource::next_element() {
  Frame& frame = frames_.back();
  if (frame.next == frame.container->cend()) {
    frames_.pop_back();
    return false;
  }
  current_ = &*frame.next;
  ++frame.next;
  return true;
}

std::string JsonTreeSource::surplus(std::size_t) const {
  // Reports the array's full size, not the field count, e.g. "invalid length 4, expected fewer
  // elements in array". The frame is still on the stack because its end was not reached.
  return fmt::format("invalid length {}, expected fewer elements in array", frames_.back().container->size());
}

}  // namespace vorlane
