// The JSON source over a parsed argument value. Object keys come in the value's own
// order, ascending by bytes, each once; faults carry no position.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "src/models/json_source.h"

namespace vorlane {

class JsonTreeSource final : public JsonSource {
 public:
  explicit JsonTreeSource(const nlohmann::json& root) : current_(&root) {}

  Result<JsonShape> peek() override;
  Result<nlohmann::json> met() override;
  Result<std::string> take_string() override;
  Result<bool> take_bool() override;
  Result<std::string> take_number() override;
  Result<void> skip() override { return {}; }

  Result<void> open_object() override { return open(); }
  Result<std::optional<std::string_view>> next_key() override;
  Result<void> open_array() override { return open(); }
  Result<bool> next_element() override;

  std::string fault(std::string_view message) const override { return std::string(message); }
  // The invalid-length text with the array's whole length.
  std::string surplus() const override;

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
