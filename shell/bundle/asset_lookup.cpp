// The asset protocol's lookup over the page bundle.
#include "shell/bundle/asset_lookup.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <utility>

namespace shell::bundle {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

struct Utf8Step {
  std::size_t length;  // bytes taken: the sequence, or the invalid prefix one U+FFFD replaces
  bool valid;
};

// Reads one UTF-8 sequence at the start of s (non-empty).
Utf8Step next_utf8(std::string_view s) {
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char lead = byte(0);
  if (lead < 0x80) return {1, true};
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= s.size()) return {i, false};
    unsigned char min = i == 1 ? lo : 0x80, max = i == 1 ? hi : 0xBF;
    if (byte(i) < min || byte(i) > max) return {i, false};
  }
  return {need, true};
}

std::string make_utf8_valid(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  while (!s.empty()) {
    Utf8Step step = next_utf8(s);
    if (step.valid) {
      out.append(s.substr(0, step.length));
    } else {
      out.append("\xEF\xBF\xBD");
    }
    s.remove_prefix(step.length);
  }
  return out;
}

// "/" followed by the path's parts; "\" separates too, empty and "." parts vanish.
std::string lookup_key(std::string_view path) {
  std::string key;
  std::size_t start = 0;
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
  std::string bytes;
  bytes.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      int hi = hex_value(text[i + 1]);
      int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        bytes += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    bytes += text[i];
  }
  return make_utf8_valid(bytes);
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
  std::size_t slash = path.find_last_of('/');
  std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  std::size_t dot = name.find_last_of('.');
  if (dot == std::string_view::npos) return "application/octet-stream";
  std::string ext(name.substr(dot + 1));
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  for (const auto& [e, type] : kTypes) {
    if (e == ext) return type;
  }
  return "application/octet-stream";
}

std::optional<Asset> resolve_asset(const PageBundle& bundle, std::string_view request_path) {
  if (!request_path.empty() && request_path.back() == '/') request_path.remove_suffix(1);
  std::string path = percent_decode_lossy(request_path);
  if (path.empty()) {
    path = "index.html";
  } else if (path.front() == '/') {
    path.erase(0, 1);
  }

  const std::array<std::string, 4> candidates{path, path + ".html", path + "/index.html", "index.html"};
  for (const std::string& candidate : candidates) {
    std::string key = lookup_key(candidate);
    if (auto bytes = bundle.get(key)) {
      std::string mime(mime_type_for(key));
      return Asset{std::move(key), std::move(*bytes), std::move(mime)};
    }
  }
  return std::nullopt;
}

}  // namespace shell::bundle
