// The JSON source over a parsed argument value. Object keys come in the value's own
// order, ascending by bytes, each once; faults carry no position.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/records/json_source.h"
#include "core/result.h"

namespace vorlane {

class JsonTreeSource final : public JsonSource {
 public:
  explicit JsonTreeSource(const nlohmann::json& root) : current_(&root) {}

  core::Result<JsonShape> peek() override;
  core::Result<nlohmann::json> take_for_type_fault() override;
  core::Result<std::string> take_string() override;
  core::Result<bool> take_bool() override;
  core::Result<std::string> take_number() override;
  core::Result<void> skip() override { return {}; }

  core::Result<void> open_object() override { return open(); }
  core::Result<std::optional<std::string_view>> next_key() override;
  core::Result<void> open_array() override { return open(); }
  core::Result<bool> next_element() override;

  std::string fault(std::string_view message) const override { return std::string(message); }
  // The invalid-length text with the array's whole length.
  std::string extra_element_fault() const override;

 private:
  struct Frame {
    const nlohmann::json* container;
    nlohmann::json::const_iterator next;
  };
  core::Result<void> open();

  const nlohmann::json* current_;
  std::vector<Frame> frames_;
};

}  // namespace vorlane
