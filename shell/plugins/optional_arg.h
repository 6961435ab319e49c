// The reader of optional arguments (absent or null) that plug-in commands share.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/call/args.h"
#include "core/call/call.h"

namespace shell::plugins {

// An argument that may be absent or null; a present value must read.
template <class Reader>
auto read_optional_arg(const core::Payload& payload, std::string_view command, std::string_view key, Reader reader)
    -> core::Result<std::optional<std::decay_t<decltype(*reader(std::declval<const nlohmann::json&>()))>>> {
  using T = std::decay_t<decltype(*reader(std::declval<const nlohmann::json&>()))>;
  const nlohmann::json* json = payload.json();
  if (json == nullptr || !json->is_object()) return std::optional<T>{};
  auto it = json->find(std::string(key));
  if (it == json->end() || it->is_null()) return std::optional<T>{};
  auto value = core::read_arg(payload, command, key, reader);
  if (!value) return core::err(std::move(value).error());
  return std::optional<T>(std::move(*value));
}

}  // namespace shell::plugins
