// Finding noscript elements and turning them into raw text.
#include "platform/html/noscript.h"

#include <algorithm>
#include <cstring>

#include "platform/text/utf8.h"

namespace platform::html {

namespace {

bool ascii_ci_prefix(std::string_view text, std::size_t at, std::string_view prefix) {
  if (at + prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::size_t tag_offset(std::string_view source, const GumboElement& el) {
  return static_cast<std::size_t>(el.original_tag.data - source.data());
}

std::optional<RawNoscript> first_noscript(const GumboParse& parse, std::string_view source, std::size_t from) {
  std::optional<std::size_t> best;
  std::size_t best_len = 0;
  // Template contents count here: the tokenizer runs through them like any other markup.
  walk(parse.document(), [&](const GumboNode* n, std::size_t) {
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return false;
    const GumboElement& el = n->v.element;
    if (el.tag == GUMBO_TAG_NOSCRIPT && el.tag_namespace == GUMBO_NAMESPACE_HTML && el.original_tag.length > 0) {
      const std::size_t at = tag_offset(source, el);
      if (at >= from && (!best || at < *best) && ascii_ci_prefix(source, at, "<noscript")) {
        best = at;
        best_len = el.original_tag.length;
      }
    }
    return true;
  });
  if (!best) return std::nullopt;
  RawNoscript raw{*best, *best + best_len, source.size(), std::string::npos};
  // Raw text ends at the first "</noscript" followed by whitespace, '/' or '>'.
  for (std::size_t at = source.find("</", raw.content); at != std::string::npos; at = source.find("</", at + 1)) {
    const std::size_t after = at + 10;
    if (ascii_ci_prefix(source, at + 2, "noscript") && after < source.size() &&
        std::strchr("\t\n\f\r />", source[after]) != nullptr && source[after] != '\0') {
      raw.content_end = at;
      raw.end_tag = at;
      break;
    }
  }
  return raw;
}

void rewrite_as_raw_text(std::string& source, const RawNoscript& raw) {
  source.replace(raw.start_tag + 1, 8, "noframes");
  std::fill(source.begin() + static_cast<std::ptrdiff_t>(raw.content),
            source.begin() + static_cast<std::ptrdiff_t>(raw.content_end), 'x');
  if (raw.end_tag != std::string::npos) source.replace(raw.end_tag + 2, 8, "noframes");
}

std::string decode_raw_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (raw[i] == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(raw[i]);
    }
  }
  return platform::text::decode_utf8_lossy(out);
}

}  // namespace platform::html
