// Fuzzes the bridge's message reader against plain nlohmann parsing: the byte-array scan
// must give the same tree (with its binary values read back as arrays of numbers) or the
// same error text. Only a message nested deeper than a bridge message ever is may be
// refused where nlohmann reads it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "core/json/json_parse.h"
#include "fuzz/fault.h"
#include "shell/bridge_message.h"
#include "shell/bridge_message_reader.h"

namespace {

using nlohmann::json;
using vorlane::fuzz::fault;

// The reader refuses nesting deeper than outside JSON may go, whatever else is wrong with it.
constexpr std::size_t kReadDepth = core::kMaxJsonDepth;

// The deepest nesting of arrays and objects, strings skipped.
std::size_t nesting(std::string_view text) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (in_string) {
      if (c == '\\') ++i;
      if (c == '"') in_string = false;
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return deepest;
}

// The tree with each binary value turned back into the array of numbers it was read from.
void unbinary(json& value) {
  if (value.is_binary()) {
    json array = json::array();
    for (std::uint8_t b : value.get_binary()) array.push_back(b);
    value = std::move(array);
  } else if (value.is_structured()) {
    for (auto& item : value) unbinary(item);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto tree = shell::read_message_tree(text);
  json plain;
  std::string plain_error;
  try {
    plain = json::parse(text);
  } catch (const json::exception& e) {
    plain_error = e.what();
  }
  if (!plain_error.empty()) {
    if (tree) fault("read a message that nlohmann refuses", text);
    if (tree.error() != plain_error && nesting(text) <= kReadDepth) {
      fault("another error text than nlohmann's", tree.error());
    }
  } else if (!tree) {
    if (nesting(text) <= kReadDepth) fault("refused a message that nlohmann reads", tree.error());
  } else {
    unbinary(*tree);
    if (*tree != plain) fault("read another tree than nlohmann", text);
  }
  (void)shell::parse_bridge_message(text);
  return 0;
}
