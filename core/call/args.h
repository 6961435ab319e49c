// Reads one JSON argument of a command call, with the shell's texts for a byte payload,
// a missing key and a value that does not decode.
#pragma once

#include <string>
#include <string_view>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/call/call.h"
#include "core/json/json_value.h"
#include "core/result.h"

namespace core {

// The complete text the page receives for argument `key` of `command` failing with `cause`.
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause);

// Finds `key` in the payload; the error is the complete "invalid args ..." text.
Result<const nlohmann::json*> find_arg(const Payload& payload, std::string_view command, std::string_view key);

// Reads argument `key` with `reader` (a function json -> Result<T>); the error is the
// complete "invalid args ..." text. The reader sees an argument that the bridge delivered
// as bytes as the array it was.
template <class Reader>
auto read_arg(const Payload& payload, std::string_view command, std::string_view key, Reader reader)
    -> decltype(reader(std::declval<const nlohmann::json&>())) {
  auto found = find_arg(payload, command, key);
  if (!found) return err(std::move(found).error());
  auto value = (*found)->is_binary() ? reader(unpack_byte_array(**found)) : reader(**found);
  if (!value) return err(invalid_args_text(key, command, value.error()));
  return value;
}

// An argument of bytes (`imageData`): moved out of the payload when the bridge delivered
// it as bytes, else read element by element; the texts are read_arg's.
Result<Bytes> take_byte_array_arg(Payload& payload, std::string_view command, std::string_view key);

}  // namespace core
