// Malformed UTF-8 replaced by U+FFFD. gumbo 0.10 lets some input bytes through unchecked
// (for example in title text), and the JSON written from the texts must stay valid.
#include "platform/html/utf8.h"

namespace platform::html {

namespace {

// The length of the well-formed sequence at `i`, or 0 with `bad` set to the length of the
// maximal subpart to replace.
std::size_t sequence_at(std::string_view s, std::size_t i, std::size_t& bad) {
  const auto c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return 1;
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  }
  std::size_t len = 1;
  for (std::size_t k = 0; k < need; ++k) {
    const std::size_t j = i + 1 + k;
    if (j >= s.size()) break;
    const auto b = static_cast<unsigned char>(s[j]);
    if (b < (k == 0 ? lo : 0x80) || b > (k == 0 ? hi : 0xBF)) break;
    ++len;
  }
  if (need > 0 && len == need + 1) return len;
  bad = len;
  return 0;
}

}  // namespace

std::string to_valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    std::size_t bad = 0;
    const std::size_t len = sequence_at(text, i, bad);
    if (len > 0) {
      out.append(text.substr(i, len));
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      i += bad;
    }
  }
  return out;
}

}  // namespace platform::html
