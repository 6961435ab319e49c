// Hand-written: the rule is a dozen lines and no packaged library exposes exactly it.
#include "platform/text/utf8.h"

namespace platform::text {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

struct Lead {
  int length;                  // bytes in the whole sequence; 0: not a lead byte
  unsigned char second_low;    // range of the second byte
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

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    const Lead lead = classify(b);
    std::size_t taken = 1;
    bool complete = lead.length > 0;
    for (int k = 1; complete && k < lead.length; ++k) {
      if (i + k >= bytes.size()) {
        complete = false;
        break;
      }
      const auto c = static_cast<unsigned char>(bytes[i + k]);
      const unsigned char low = k == 1 ? lead.second_low : 0x80;
      const unsigned char high = k == 1 ? lead.second_high : 0xBF;
      if (c < low || c > high) {
        complete = false;
        break;
      }
      ++taken;
    }
    if (complete) {
      out.append(bytes.substr(i, taken));
    } else {
      out += kReplacement;
    }
    i += taken;
  }
  return out;
}

}  // namespace platform::text
