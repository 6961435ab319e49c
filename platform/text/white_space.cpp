// Each White_Space character has one UTF-8 form, so the ends are matched as bytes: no
// decoding, and an ill-formed sequence can never pass for one.
#include "platform/text/white_space.h"

#include <array>

namespace platform::text {

namespace {

// Six are ASCII: tab, line feed, vertical tab, form feed, carriage return and space.
bool is_ascii_white_space(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

// The other 19, as UTF-8.
constexpr std::array<std::string_view, 19> kWideWhiteSpace = {
    "\u0085", "\u00A0", "\u1680", "\u2000", "\u2001", "\u2002", "\u2003", "\u2004", "\u2005", "\u2006",
    "\u2007", "\u2008", "\u2009", "\u200A", "\u2028", "\u2029", "\u202F", "\u205F", "\u3000",
};

std::size_t white_space_at_start(std::string_view text) {
  if (text.empty()) return 0;
  if (static_cast<unsigned char>(text.front()) < 0x80) return is_ascii_white_space(text.front()) ? 1 : 0;
  for (std::string_view w : kWideWhiteSpace) {
    if (text.starts_with(w)) return w.size();
  }
  return 0;
}

// A lead byte never stands inside a sequence, so a match at the end is the last character.
std::size_t white_space_at_end(std::string_view text) {
  if (text.empty()) return 0;
  if (static_cast<unsigned char>(text.back()) < 0x80) return is_ascii_white_space(text.back()) ? 1 : 0;
  for (std::string_view w : kWideWhiteSpace) {
    if (text.ends_with(w)) return w.size();
  }
  return 0;
}

}  // namespace

std::size_t leading_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (const std::size_t n = white_space_at_start(text.substr(begin))) begin += n;
  return begin;
}

std::string_view trim_white_space(std::string_view text) {
  text.remove_prefix(leading_white_space(text));
  while (const std::size_t n = white_space_at_end(text)) text.remove_suffix(n);
  return text;
}

}  // namespace platform::text
