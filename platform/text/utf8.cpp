// Validation and encoding are utfcpp's; the maximal subpart is ours, since utfcpp's
// replace_invalid writes one U+FFFD for a whole run of continuation bytes.
#include "platform/text/utf8.h"

#include <cstdint>
#include <iterator>

#include <utf8.h>

namespace platform::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// The range of the second byte after each lead; every later byte is 80..BF.
struct Lead {
  std::size_t length;  // bytes in the whole sequence; 0: not a lead byte
  unsigned char second_low;
  unsigned char second_high;
};

Lead classify(unsigned char b) {
  if (b >= 0xC2 && b <= 0xDF) return {2, 0x80, 0xBF};
  if (b == 0xE0) return {3, 0xA0, 0xBF};
  if (b == 0xED) return {3, 0x80, 0x9F};
  if (b >= 0xE1 && b <= 0xEF) return {3, 0x80, 0xBF};
  if (b == 0xF0) return {4, 0x90, 0xBF};
  if (b >= 0xF1 && b <= 0xF3) return {4, 0x80, 0xBF};
  if (b == 0xF4) return {4, 0x80, 0x8F};
  return {0, 0, 0};
}

// The length of the maximal subpart at the start of `bytes`, which begin ill-formed: the
// lead and as many of its continuation bytes as fit, at least one byte.
std::size_t maximal_subpart(std::string_view bytes) {
  const Lead lead = classify(static_cast<unsigned char>(bytes[0]));
  std::size_t taken = 1;
  while (taken < lead.length && taken < bytes.size()) {
    const auto c = static_cast<unsigned char>(bytes[taken]);
    const unsigned char low = taken == 1 ? lead.second_low : 0x80;
    const unsigned char high = taken == 1 ? lead.second_high : 0xBF;
    if (c < low || c > high) break;
    ++taken;
  }
  return taken;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) { return utf8::is_valid(bytes); }

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (;;) {
    const std::size_t invalid = utf8::find_invalid(bytes);
    if (invalid == std::string_view::npos) {
      out.append(bytes);
      return out;
    }
    out.append(bytes.substr(0, invalid));
    out += kReplacement;
    bytes.remove_prefix(invalid + maximal_subpart(bytes.substr(invalid)));
  }
}

void append_utf8(std::string& out, char32_t code_point) {
  utf8::unchecked::append(static_cast<std::uint32_t>(code_point), std::back_inserter(out));
}

}  // namespace platform::text
