// Parsing the page's bridge messages and writing the reply envelopes.
#include "shell/bridge_message.h"

#include <sodium.h>

#include <nlohmann/json.hpp>

#include "shell/bridge_message_reader.h"

namespace shell {

namespace {

// Compared as a prefix by is_app_origin and prepended by app_url, so both agree on exactly this
// scheme, host and lack of port.
constexpr std::string_view kAppOrigin = "app://localhost";

core::Result<core::Bytes> decode_base64(const std::string& text) {
  // Each 4 base64 characters decode to at most 3 bytes, and the extra 3 cover a final group
  // shorter than 4; for "AAAA" the buffer is 6 bytes, 3 are decoded, and the resize below trims it
  // to 3.
  core::Bytes bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // No characters are passed as ignorable, so whitespace stops the decoder too; requiring `end` to
  // reach the end of the text rejects any trailing non-base64 character.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return core::err("the byte payload is not valid base64");
  }
  bytes.resize(length);
  return bytes;
}

}  // namespace

core::Result<BridgeMessage> parse_bridge_message(std::string_view text) {
  auto tree = read_message_tree(text);
  if (!tree) return core::err("the message is not JSON: " + tree.error());
  nlohmann::json& message = *tree;
  if (!message.is_object()) return core::err("the message is not a JSON object");
  // The command must be a JSON string; a number or null here fails the whole message.
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string()) return core::err("the message names no command");

  BridgeMessage out;
  out.cmd = cmd->get<std::string>();
  // "bytes" is checked before "args", so a message carrying both takes the bytes and ignores args;
  // with neither, the payload stays default-constructed.
  if (const auto bytes = message.find("bytes"); bytes != message.end()) {
    if (!bytes->is_string()) return core::err("the byte payload is not a base64 string");
    auto decoded = decode_base64(bytes->get<std::string>());
    if (!decoded) return core::err(decoded.error());
    out.payload = core::Payload(std::move(decoded).value());
  } else if (const auto args = message.find("args"); args != message.end()) {
    // The args value is moved out of the local tree, so large arrays and binary values are not
    // copied.
    out.payload = core::Payload(std::move(*args));
  }
  return out;
}

// For value "3" the result is {"ok":true,"value":3}; the value must already be JSON text.
std::string ok_envelope(std::string value_json) {
  // In place: a byte reply is megabytes long, and its writer leaves room to spare.
  value_json.insert(0, R"({"ok":true,"value":)");
  value_json += '}';
  return value_json;
}

// error_json is inserted verbatim, so the caller must pass valid JSON text such as a quoted
// string.
std::string error_envelope(std::string_view error_json) {
  std::string out = R"({"ok":false,"error":)";
  out += error_json;
  out += '}';
  return out;
}

bool is_app_origin(std::string_view uri) {
  if (!uri.starts_with(kAppOrigin)) return false;
  const std::string_view rest = uri.substr(kAppOrigin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string app_url(std::string_view url) {
  if (url.empty() || url == "index.html" || url == "/index.html") return std::string(kAppOrigin) + "/";
  if (url.front() == '/') return std::string(kAppOrigin) + std::string(url);
  return std::string(kAppOrigin) + "/" + std::string(url);
}

}  // namespace shell
