// The asset protocol's lookup over the page bundle.
#include "shell/bundle/asset_lookup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

#include "platform/text/percent.h"
#include "platform/text/utf8.h"

namespace shell::bundle {

namespace {

// "/" followed by the path's parts; "\" separates too, empty and "." parts vanish.
std::string lookup_key(std::string_view path) {
  // Example: "a//./b\c" gives "/a/b/c", and "" or "./" gives "/".
  std::string key;
  std::size_t start = 0;
  // The `<=` test lets the part after the last separator be read; start = end + 1 then passes the
  // size and ends the loop.
  while (start <= path.size()) {
    std::size_t end = path.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view part = path.substr(start, end - start);
    if (!part.empty() && part != ".") {
      key += '/';
      key += part;
    }
    start = end + 1;
  }
  return key.empty() ? "/" : key;
}

}  // namespace

std::string percent_decode_lossy(std::string_view text) {
  return platform::text::decode_utf8_lossy(platform::text::percent_decode(text));
}

std::string_view mime_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 13> kTypes{{
      {"html", "text/html"},
      {"js", "text/javascript"},
      {"mjs", "text/javascript"},
      {"css", "text/css"},
      {"json", "application/json"},
      {"png", "image/png"},
      {"svg", "image/svg+xml"},
      {"ico", "image/x-icon"},
      {"jpg", "image/jpeg"},
      {"jpeg", "image/jpeg"},
      {"webp", "image/webp"},
      {"woff2", "font/woff2"},
      {"txt", "text/plain"},
  }};
  // The extension comes from the last path segment only, so "v1.2/app" has none and gets
  // application/octet-stream.
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  // Lowercased first, so "LOGO.PNG" matches "png".
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<Asset> resolve_asset(const PageBundle& bundle, std::string_view request_path) {
  // Only one trailing slash is removed, so "/docs/" is looked up as "docs".
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  // Tried in order, with the start page last, so any path the bundle lacks is answered with it;
  // "/about" tries "/about", "/about.html", "/about/index.html", then "/index.html".
  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    std::string key = lookup_key(candidate);
    if (auto bytes = bundle.get(key)) {
      // The type comes from the key that answered, so "/about" served from "/about.html" is
      // text/html.
      std::string mime(mime_type_for(key));
      return Asset{std::move(key), std::move(*bytes), std::move(mime)};
    }
  }
  return std::nullopt;
}

}  // namespace shell::bundle
