// The parsed-argument counterpart of JsonTextSource: walks an nlohmann value with the
// same operations, so one set of record readers serves the file and the arguments.
// Object keys come in the value's own order, ascending by bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/models/settings_text_source.h"

namespace vorlane {

class JsonTreeSource {
 public:
  explicit JsonTreeSource(const nlohmann::json& root) : current_(&root) {}

  Result<JsonShape> peek();
  Result<std::string> describe();
  Result<std::string> take_string();
  Result<bool> take_bool();
  Result<void> skip() { return {}; }

  Result<void> open_object() { return open(); }
  Result<std::optional<std::string>> next_key();
  Result<void> open_array() { return open(); }
  Result<bool> next_element();

  // Argument texts carry no position.
  std::string fault(std::string_view message) const { return std::string(message); }
  std::string surplus(std::size_t fields) const;

 private:
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  Result<void> open();

  const nlohmann::json* current_;
  std::vector<Frame> frames_;
};

}  // namespace vorlane
