// How the asset protocol finds the file of a requested path: trailing slash, percent
// escapes, the ".html" and "/index.html" fallbacks, and the start page for all else.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/bundle/page_bundle.h"

namespace shell::bundle {

struct Asset {
  std::string key;  // the bundle path that answered
  std::vector<std::uint8_t> bytes;
  std::string mime;
};

// The answer to a request path (still percent-encoded, as the scheme handler gets it).
// None only when the bundle has no readable start page.
std::optional<Asset> resolve_asset(const PageBundle& bundle, std::string_view request_path);

// Percent-decodes; byte sequences that are not valid UTF-8 become U+FFFD.
std::string percent_decode_lossy(std::string_view text);

// The content type of a found file, from its path's extension.
std::string_view mime_type_for(std::string_view path);

}  // namespace shell::bundle
