/*
 * Reads a command's arguments out of its payload and turns every failure into the single "invalid
 * args `key` for command `name`: cause" text the page receives. find_arg is the shared first step:
 * a bytes payload, a JSON value that is not an object and a missing key all fail here.
 * take_byte_array_arg builds on it: it either moves binary bytes out or reads a JSON array.
 */
#include "core/call/args.h"

namespace core {

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view cause) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, cause);
}

// A bytes payload has no keys, so it is refused before the JSON is looked at. A non-object JSON
// value gets the same "missing required key" text as an object without the key.
Result<const nlohmann::json*> find_arg(const Payload& payload, std::string_view command, std::string_view key) {
  if (payload.is_bytes()) {
    return err(invalid_args_text(
        key, command,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key)));
  }
  const nlohmann::json& json = *payload.json();
  if (json.is_object()) {
    auto it = json.find(std::string(key));
    if (it != json.end()) return &*it;
  }
  return err(invalid_args_text(key, command, fmt::format("command {} missing required key {}", command, key)));
}

Result<Bytes> take_byte_array_arg(Payload& payload, std::string_view command, std::string_view key) {
  auto found = find_arg(payload, command, key);
  if (!found) return err(std::move(found).error());
  // The const_cast is allowed because `payload` is non-const here. Moving the binary value out
  // leaves the payload's copy moved-from.
  auto* value = const_cast<nlohmann::json*>(*found);  // found in `payload`, which we may change
  if (value->is_binary()) return Bytes(std::move(static_cast<Bytes&>(value->get_binary())));
  auto bytes = read_byte_array(*value);
  if (!bytes) return err(invalid_args_text(key, command, bytes.error()));
  return bytes;
}

}  // namespace core
