// Strict reading of a capability file.
#include "shell/acl/capability.h"

#include <nlohmann/json.hpp>

namespace shell::acl {

namespace {

using core::err;
using core::Result;

// Looks up `key` and copies its strings in order. A missing key, a non-array or any non-string
// element all give the same error. An empty array and duplicate entries are accepted.
Result<std::vector<std::string>> string_list(const nlohmann::json& doc, const char* key) {
  auto it = doc.find(key);
  if (it == doc.end() || !it->is_array()) return err(std::string("`") + key + "` must be an array of strings");
  std::vector<std::string> out;
  for (const auto& v : *it) {
    if (!v.is_string()) return err(std::string("`") + key + "` must be an array of strings");
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace

Result<Capability> parse_capability(std::string_view json_text) {
  // With no callback and exceptions turned off, malformed JSON gives a discarded value instead of
  // throwing, and the next check turns that into an error.
  nlohmann::json doc = nlohmann::json::parse(json_text, nullptr, false);
  if (doc.is_discarded() || !doc.is_object()) return err("capability is not a JSON object");
  // Runs before any value is checked, so an unknown key is reported first. `description` is
  // accepted, but its value is never read.
  for (const auto& [key, value] : doc.items()) {
    if (key != "identifier" && key != "description" && key != "windows" && key != "permissions") {
      return err("unknown capability key `" + key + "`");
    }
  }
  auto id = doc.find("identifier");
  if (id == doc.end() || !id->is_string() || id->get<std::string>().empty()) {
    return err("`identifier` must be a non-empty string");
  }
  auto windows = string_list(doc, "windows");
  if (!windows) return err(std::move(windows).error());
  auto permissions = string_list(doc, "permissions");
  if (!permissions) return err(std::move(permissions).error());
  return Capability{id->get<std::string>(), std::move(*windows), std::move(*permissions)};
}

}  // namespace shell::acl
