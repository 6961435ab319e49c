// Unicode White_Space trimming over UTF-8 text.
#include "src/utils/text_trim.h"

#include <cstdint>

namespace vorlane {

namespace {

bool is_white_space(std::uint32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F ||
         cp == 0x3000;
}

// The byte count announced by a lead byte; continuation bytes and unrecognised leads give 1, so
// scans always advance.
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead & 0xE0) == 0xC0) return 2;
  if ((lead & 0xF0) == 0xE0) return 3;
  if ((lead & 0xF8) == 0xF0) return 4;
  return 1;
}

// The code point of the sequence at `at` of `len` bytes; malformed input never counts as
// whitespace, since every whitespace character is a well-formed sequence.
bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// Returns kNone, which lies above the Unicode range, when a continuation byte is missing, for
// overlong 2- and 3-byte forms, and for every 4-byte sequence, since no White_Space character
// needs four bytes. For C2 A0 it gives (2 << 6) | 0x20 = 0xA0, the no-break space.
std::uint32_t code_point(std::string_view s, std::size_t at, std::size_t len) {
  constexpr std::uint32_t kNone = 0x110000;
  const auto b = [&](std::size_t i) { return static_cast<unsigned char>(s[at + i]); };
  for (std::size_t i = 1; i < len; ++i) {
    if (!is_continuation(b(i))) return kNone;
  }
  switch (len) {
    case 1: return b(0);
    case 2: {
      const std::uint32_t cp = ((b(0) & 0x1Fu) << 6) | (b(1) & 0x3Fu);
      return cp >= 0x80 ? cp : kNone;
    }
    case 3: {
      const std::uint32_t cp = ((b(0) & 0x0Fu) << 12) | ((b(1) & 0x3Fu) << 6) | (b(2) & 0x3Fu);
      return cp >= 0x800 ? cp : kNone;
    }
    default: return kNone;
  }
}

}  // namespace

std::size_t leading_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const std::size_t len = sequence_length(static_cast<unsigned char>(text[begin]));
    // Stops at a sequence cut short by the end of text, so nothing is read past the end.
    if (begin + len > text.size() || !is_white_space(code_point(text, begin, len))) break;
    begin += len;
  }
  return begin;
}

std::string_view trim_whitespace(std::string_view text) {
  const std::size_t begin = leading_white_space(text);
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && is_continuation(static_cast<unsigned char>(text[start]))) --start;
    const std::size_t len = end - start;
    // The bytes found must be exactly as many as their lead announces, so a trailing continuation
    // byte with no matching lead stops the trim.
    if (len != sequence_length(static_cast<unsigned char>(text[start])) ||
        !is_white_space(code_point(text, start, len))) {
      break;
    }
    end = start;
  }
  // begin ≤ end holds, because end only moves down while it is above begin.
  return text.substr(begin, end - begin);
}

}  // namespace vorlane
