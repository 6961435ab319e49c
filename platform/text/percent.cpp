// Hand-written: libcurl's curl_easy_unescape counts in int and hands back a C string to free,
// and GLib's g_uri_unescape_* refuse a stray "%" instead of keeping it.
#include "platform/text/percent.h"

#include "platform/text/hex.h"

namespace platform::text {

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && is_hex_digit(text[i + 1]) && is_hex_digit(text[i + 2])) {
      out += static_cast<char>(hex_digit_value(text[i + 1]) * 16 + hex_digit_value(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace platform::text
