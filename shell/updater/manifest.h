// The update manifest served at the feed's endpoint, and the choice of this platform's entry.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.h"
#include "shell/updater/semver.h"

namespace shell::updater {

// The targets looked up in "platforms", in order.
inline const std::vector<std::string> kLinuxTargets = {"linux-x86_64-bin", "linux-x86_64"};
inline const std::vector<std::string> kWindowsTargets = {"windows-x86_64-nsis", "windows-x86_64"};

struct Manifest {
  SemVer version;
  std::optional<std::string> notes;
  std::optional<std::string> pub_date;  // RFC 3339, validated
  nlohmann::ordered_json raw;           // the manifest as received, keys in text order
};

struct Download {
  std::string url;
  std::string signature;
};

// Error: the manifest's parse error text (nesting is bounded, see core/json/json_parse.h).
core::Result<Manifest> parse_manifest(std::string_view body);

// The download for the first target found (or the top-level pair without "platforms").
core::Result<Download> select_download(const Manifest& manifest, const std::vector<std::string>& targets);

// Checks the RFC 3339 form "YYYY-MM-DDTHH:MM:SS[.frac](Z|+HH:MM|-HH:MM)". Error: the cause.
core::Result<void> check_rfc3339(std::string_view text);

}  // namespace shell::updater
