/*
 * Trims Unicode White_Space from both ends of a phone's message by decoding one UTF-8 sequence at
 * a time, forward from the start and backward from the end, and returns a view into the same text.
 */
#include "src/websocket/white_space.h"

#include <cstddef>

namespace vorlane::websocket {

namespace {

// Decodes the code point starting at text[i]; n receives its length in bytes.
char32_t decode_at(std::string_view text, std::size_t i, std::size_t& n) {
  const auto b = static_cast<unsigned char>(text[i]);
  // The length comes only from the lead byte, for example 0xE3 gives 3, and it is shortened when
  // the text ends first.
  std::size_t len = b < 0x80 ? 1 : b < 0xE0 ? 2 : b < 0xF0 ? 3 : 4;
  if (i + len > text.size()) len = text.size() - i;
  // For E3 80 80, c starts at 3, becomes 0xC0 and then 0x3000, the ideographic space.
  char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
  for (std::size_t k = 1; k < len; ++k) c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
  n = len;
  return c;
}

}  // namespace

bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F || c == 0x3000;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t n = 0;
    if (!is_white_space(decode_at(text, begin, n))) break;
    begin += n;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    std::size_t n = 0;
    if (!is_white_space(decode_at(text, start, n))) break;
    end = start;
  }
  // The result points into `text`, so callers must copy it before the text goes away.
  return text.substr(begin, end - begin);
}

}  // namespace vorlane::websocket
