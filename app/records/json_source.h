// What the record readers read from: a JSON value taken one step at a time. Two sources
// stand behind it, a parsed argument (JsonTreeSource) and the text of a file
// (JsonTextSource), so one set of reading rules and texts serves both.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.h"

namespace vorlane {

enum class JsonShape { Object, Array, String, Boolean, Number, Null };

class JsonSource {
 public:
  virtual ~JsonSource() = default;

  // The shape of the next value.
  virtual core::Result<JsonShape> peek() = 0;
  // The next value as the invalid-type fault describes it: a scalar as it is (and consumed),
  // an object or array without content (and only opened).
  virtual core::Result<nlohmann::json> take_for_type_fault() = 0;
  virtual core::Result<std::string> take_string() = 0;
  virtual core::Result<bool> take_bool() = 0;
  // The next number as written; a parsed number is written back as JSON.
  virtual core::Result<std::string> take_number() = 0;
  // Passes over the next value.
  virtual core::Result<void> skip() = 0;

  virtual core::Result<void> open_object() = 0;
  // The next key, valid until the next call on the source, or nothing once the object has ended.
  virtual core::Result<std::optional<std::string_view>> next_key() = 0;
  virtual core::Result<void> open_array() = 0;
  // Whether another element follows; false once the array has ended.
  virtual core::Result<bool> next_element() = 0;

  // A record-level fault with what the source adds to it (the text's position).
  virtual std::string fault(std::string_view message) const = 0;
  // The fault for an array form holding more elements than its record has fields.
  virtual std::string extra_element_fault() const = 0;
};

}  // namespace vorlane
