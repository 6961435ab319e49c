// Hand-written because Debian packages no WHATWG URL parser for C++ (curl's own parser
// keeps case, dot segments and unencoded bytes as given). Only special schemes are handled.
#include "platform/url/url.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "platform/text/hex.h"
#include "platform/text/percent.h"

namespace platform::url {

namespace {

using core::err;
using core::Result;
using platform::text::hex_digit_value;
using platform::text::is_hex_digit;

// The cast makes this unsigned, so only bytes 0x00 to 0x20 count; bytes from 0x80 up, such as
// UTF-8 lead bytes, are kept at the ends.
bool is_c0_or_space(char c) { return static_cast<unsigned char>(c) <= 0x20; }
bool is_tab_or_newline(char c) { return c == '\t' || c == '\n' || c == '\r'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_slash(char c) { return c == '/' || c == '\\'; }
// ASCII only: every other byte, including those above 0x7F, is returned unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}

// Percent-encode sets: C0 controls and bytes above 0x7E, plus the listed characters.
constexpr std::string_view kFragmentSet = " \"<>`";
constexpr std::string_view kSpecialQuerySet = " \"#<>'";
constexpr std::string_view kPathSet = " \"#<>?`{}";
constexpr std::string_view kUserinfoSet = " \"#<>?`{}/:;=@[\\]^|";

// Bytes below 0x20, above 0x7E (DEL included) or in `set` become % and two uppercase hex digits:
// "a b" gives "a%20b", and byte 0xC3 gives "%C3".
std::string percent_encode(std::string_view s, std::string_view set) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x20 || b > 0x7E || set.find(c) != std::string_view::npos) {
      out += fmt::format("%{:02X}", b);
    } else {
      out += c;
    }
  }
  return out;
}

// Always yields at least one part and keeps empty ones: "a..b" gives a, empty, b, and "a." gives a
// and an empty last part.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    const auto at = s.find(sep, start);
    parts.push_back(s.substr(start, at == std::string_view::npos ? std::string_view::npos : at - start));
    if (at == std::string_view::npos) return parts;
    start = at + 1;
  }
}

// One IPv4 part: decimal, 0x-prefixed hex or 0-prefixed octal.
std::optional<std::uint64_t> parse_ipv4_number(std::string_view s) {
  if (s.empty()) return std::nullopt;
  int radix = 10;
  // A lone "0" stays decimal. "010" is octal 8, "0x" alone is 0, and "08" fails because 8 is no
  // octal digit.
  if (s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    radix = 16;
    s.remove_prefix(2);
  } else if (s.size() >= 2 && s[0] == '0') {
    radix = 8;
    s.remove_prefix(1);
  }
  if (s.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : s) {
    int digit = -1;
    if (radix == 16 && is_hex_digit(c)) digit = hex_digit_value(c);
    if (radix == 10 && is_digit(c)) digit = c - '0';
    if (radix == 8 && c >= '0' && c <= '7') digit = c - '0';
    if (digit < 0) return std::nullopt;
    value = value * radix + digit;
    // The cap is above every limit parse_ipv4 allows, so a capped part always fails there, and the
    // value never overflows 64 bits.
    if (value > 0xFFFFFFFFull * 256) value = 0xFFFFFFFFull * 256;  // saturate; too large anyway
  }
  return value;
}

bool ends_in_number(std::string_view host) {
  auto parts = split(host, '.');
  // One trailing dot is ignored, so "1.2.3.4." still ends in a number, while a host that is only
  // "." does not.
  if (parts.back().empty()) {
    if (parts.size() == 1) return false;
    parts.pop_back();
  }
  const auto last = parts.back();
  // An all-decimal last part counts even when it cannot parse, so "x.08" is sent to parse_ipv4 and
  // refused rather than taken as a domain.
  if (!last.empty() && last.find_first_not_of("0123456789") == std::string_view::npos) return true;
  return parse_ipv4_number(last).has_value();
}

Result<std::string> parse_ipv4(std::string_view host) {
  auto parts = split(host, '.');
  if (parts.back().empty() && parts.size() > 1) parts.pop_back();
  if (parts.size() > 4) return err("invalid IPv4 address");
  std::vector<std::uint64_t> numbers;
  for (auto part : parts) {
    auto n = parse_ipv4_number(part);
    if (!n) return err("invalid IPv4 address");
    numbers.push_back(*n);
  }
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) {
    if (numbers[i] > 255) return err("invalid IPv4 address");
  }
  const std::uint64_t limit = 1ull << (8 * (5 - numbers.size()));
  if (numbers.back() >= limit) return err("invalid IPv4 address");
  std::uint64_t address = numbers.back();
  for (std::size_t i = 0; i + 1 < numbers.size(); ++i) address += numbers[i] << (8 * (3 - i));
  return fmt::format("{}.{}.{}.{}", (address >> 24) & 255, (address >> 16) & 255, (address >> 8) & 255, address & 255);
}

Result<std::array<std::uint16_t, 8>> parse_ipv6(std::string_view in) {
  std::array<std::uint16_t, 8> pieces{};
  int index = 0;
  int compress = -1;
  std::size_t p = 0;
  const auto bad = [] { return err("invalid IPv6 address"); };
  // A leading colon must begin "::". index then steps past piece 0, which stays zero, and compress
  // marks where the run of zero pieces will open.
  if (p < in.size() && in[p] == ':') {
    if (in.substr(p, 2) != "::") return bad();
    p += 2;
    compress = ++index;
  }
  while (p < in.size()) {
    // A ninth piece is refused.
    if (index == 8) return bad();
    if (in[p] == ':') {
      // A second "::" is refused.
      if (compress != -1) return bad();
      ++p;
      compress = ++index;
      continue;
    }
    unsigned value = 0;
    std::size_t length = 0;
    // At most four hex digits form a piece; a fifth digit is then neither ':' nor '.' and fails
    // below.
    while (length < 4 && p < in.size() && is_hex_digit(in[p])) {
      value = value * 16 + hex_digit_value(in[p]);
      ++p;
      ++length;
    }
    if (p < in.size() && in[p] == '.') {
      // An embedded IPv4 address needs two free pieces, so it may not start after piece 6. The hex
      // digits just read are read again as decimal.
      if (length == 0 || index > 6) return bad();
      p -= length;
      int seen = 0;
      while (p < in.size()) {
        int part = -1;
        if (seen > 0) {
          if (in[p] != '.' || seen >= 4) return bad();
          ++p;
        }
        if (p >= in.size() || !is_digit(in[p])) return bad();
        while (p < in.size() && is_digit(in[p])) {
          const int digit = in[p] - '0';
          // A part that began with 0 takes no more digits, so "01" fails.
          if (part == 0) return bad();
          part = part < 0 ? digit : part * 10 + digit;
          if (part > 255) return bad();
          ++p;
        }
        // Two decimal parts make one 16-bit piece: 192 then 168 gives 192 * 0x100 + 168 = 0xC0A8.
        pieces[index] = static_cast<std::uint16_t>(pieces[index] * 0x100 + part);
        ++seen;
        if (seen == 2 || seen == 4) ++index;
      }
      if (seen != 4) return bad();
      break;
    }
    if (p < in.size() && in[p] == ':') {
      ++p;
      // A single trailing colon is refused.
      if (p >= in.size()) return bad();
    } else if (p < in.size()) {
      return bad();
    }
    pieces[index++] = static_cast<std::uint16_t>(value);
  }
  if (compress != -1) {
    // The pieces read after the "::" move to the end. "1::2" leaves 1, 2, 0, ... with index 2 and
    // compress 1, and one swap of pieces 7 and 1 gives 1, 0, 0, 0, 0, 0, 0, 2.
    int swaps = index - compress;
    index = 7;
    while (index != 0 && swaps > 0) {
      std::swap(pieces[index], pieces[compress + swaps - 1]);
      --index;
      --swaps;
    }
  } else if (index != 8) {
    // Without "::", all eight pieces must be present.
    return bad();
  }
  return pieces;
}

std::string serialize_ipv6(const std::array<std::uint16_t, 8>& pieces) {
  // The first longest run of two or more zero pieces is written as "::".
  int best = -1, best_length = 1;
  for (int i = 0; i < 8;) {
    int j = i;
    while (j < 8 && pieces[j] == 0) ++j;
    // Only a strictly longer run replaces the best, and best_length starts at 1. A single zero is
    // therefore written out, and of equal runs the first wins: 1,0,0,2,0,0,3,4 becomes
    // [1::2:0:0:3:4].
    if (j - i > best_length) {
      best = i;
      best_length = j - i;
    }
    i = j == i ? i + 1 : j;
  }
  std::string out = "[";
  bool ignore0 = false;
  for (int i = 0; i < 8; ++i) {
    if (ignore0 && pieces[i] == 0) continue;
    ignore0 = false;
    if (i == best) {
      // The preceding piece already wrote its colon, so one more makes "::"; at the start both are
      // written. The zeros after it are skipped, so 1,0,...,0 gives [1::].
      out += i == 0 ? "::" : ":";
      ignore0 = true;
      continue;
    }
    out += fmt::format("{:x}", pieces[i]);
    if (i != 7) out += ':';
  }
  return out + "]";
}

Result<std::string> parse_host(std::string_view input) {
  if (input.empty()) return err("empty host");
  // A bracketed host is parsed as IPv6 without percent-decoding.
  if (input.front() == '[') {
    if (input.back() != ']') return err("invalid IPv6 address");
    auto pieces = parse_ipv6(input.substr(1, input.size() - 2));
    if (!pieces) return err(std::move(pieces).error());
    return serialize_ipv6(*pieces);
  }
  // Other hosts are percent-decoded and then lowered, so "EXAMPLE%2Ecom" becomes "example.com"; a
  // '%' left by a stray escape fails the check below.
  const std::string domain = lower_ascii(platform::text::percent_decode(input));
  for (char c : domain) {
    const auto b = static_cast<unsigned char>(c);
    if (b >= 0x80) return err("international domain names are not supported");
    if (b <= 0x20 || b == 0x7F || std::string_view("#%/:<>?@[\\]^|").find(c) != std::string_view::npos) {
      return err(fmt::format("invalid character in host `{}`", input));
    }
  }
  if (ends_in_number(domain)) return parse_ipv4(domain);
  return domain;
}

// Only short segments are lowered for the test, so a long one is never copied here.
bool is_single_dot(std::string_view s) { return s == "." || (s.size() == 3 && lower_ascii(s) == "%2e"); }
bool is_double_dot(std::string_view s) {
  // Only lengths 2 to 6 can spell a ".." form, so longer segments are rejected before the lowering
  // copy.
  if (s.size() < 2 || s.size() > 6) return false;
  const auto l = lower_ascii(s);
  return l == ".." || l == ".%2e" || l == "%2e." || l == "%2e%2e";
}

// Segments are written straight into the path: ".." cuts the last one off again.
std::string parse_path(std::string_view in) {
  // The input starts with a slash or is empty. Every slash or backslash separates segments, and
  // each kept segment is written after a '/'.
  if (in.empty()) return "/";
  std::string out;
  out.reserve(in.size());
  std::size_t start = 1;  // past the leading slash
  for (;;) {
    std::size_t end = start;
    while (end < in.size() && !is_slash(in[end])) ++end;
    const auto segment = in.substr(start, end - start);
    const bool slash_follows = end < in.size();
    // Tracing "/a/b/../c" gives "/a", then "/a/b"; ".." erases back to "/a", and the result is
    // "/a/c". A final ".." or "." still ends the path with '/', so "/a/.." gives "/".
    if (is_double_dot(segment)) {
      // Above the root there is nothing to cut, so "/.." gives "/".
      if (!out.empty()) out.erase(out.rfind('/'));
      if (!slash_follows) out += '/';
    } else if (is_single_dot(segment)) {
      if (!slash_follows) out += '/';
    } else {
      out += '/';
      out += percent_encode(segment, kPathSet);
    }
    if (!slash_follows) break;
    start = end + 1;
  }
  return out;
}

// The length percent_encode(s, set) gives, counted without building it.
std::size_t encoded_size(std::string_view s, std::string_view set) {
  std::array<std::uint8_t, 256> extra{};  // 2 for a byte written as %XX
  for (std::size_t b = 0; b < extra.size(); ++b) extra[b] = (b < 0x20 || b > 0x7E) ? 2 : 0;
  // Characters of `set` also cost two more bytes. With kPathSet, "a b?" counts 4 + 2 + 2 = 8, the
  // length of "a%20b%3F".
  for (char c : set) extra[static_cast<unsigned char>(c)] = 2;
  std::size_t size = s.size();
  for (char c : s) size += extra[static_cast<unsigned char>(c)];
  return size;
}

// The length parse_path(in) gives, counted from the last segment back: a ".." removes the
// nearest kept segment before it, so pending removals are all that needs remembering.
std::size_t path_size(std::string_view in) {
  if (in.empty()) return 1;
  std::size_t size = 0;
  std::size_t removals = 0;
  std::size_t end = in.size();
  for (;;) {
    std::size_t start = end;
    while (start > 0 && !is_slash(in[start - 1])) --start;
    const auto segment = in.substr(start, end - start);
    const bool slash_follows = end < in.size();
    // Tracing "/a/b/../c" backwards: "c" adds 2, ".." sets one removal, "b" uses it up, and "a"
    // adds 2. The segment after the first slash ends the walk at 4, the length of "/a/c".
    if (is_double_dot(segment)) {
      ++removals;
      if (!slash_follows) size += 1;
    } else if (is_single_dot(segment)) {
      if (!slash_follows) size += 1;
    } else if (removals > 0) {
      --removals;
    } else {
      size += 1 + encoded_size(segment, kPathSet);
    }
    if (start <= 1) return size;
    end = start - 1;
  }
}

// Only http and https get this far, as web_scheme refuses the rest.
std::uint16_t default_port(std::string_view scheme) { return scheme == "https" ? 443 : 80; }

// The reference without leading and trailing C0 controls and spaces, and without tabs and
// newlines; only when one of those lies inside is the text copied.
class Cleaned {
 public:
  // Only bytes up to 0x20 are trimmed at the ends; inside, only tab, LF and CR are removed. So "
  // a\tb " gives "ab" and " a b " gives "a b".
  explicit Cleaned(std::string_view raw) {
    while (!raw.empty() && is_c0_or_space(raw.front())) raw.remove_prefix(1);
    while (!raw.empty() && is_c0_or_space(raw.back())) raw.remove_suffix(1);
    if (raw.find_first_of("\t\n\r") == std::string_view::npos) {
      text_ = raw;
      return;
    }
    owned_.reserve(raw.size());
    for (char c : raw) {
      if (!is_tab_or_newline(c)) owned_ += c;
    }
    text_ = owned_;
  }
  // Copying is refused because text_ may point into owned_, and a copy would keep pointing into
  // the original's buffer.
  Cleaned(const Cleaned&) = delete;
  Cleaned& operator=(const Cleaned&) = delete;

  std::string_view text() const { return text_; }

 private:
  std::string owned_;
  std::string_view text_;
};

// The length of a leading "scheme:", colon included; 0 without one.
std::size_t scheme_length(std::string_view in) {
  // The name must start with a letter. A host with a port but no scheme, as in "localhost:8080",
  // is read as the scheme "localhost" and refused by web_scheme.
  if (in.empty() || !is_alpha(in[0])) return 0;
  std::size_t colon = 0;
  while (colon < in.size() &&
         (is_alpha(in[colon]) || is_digit(in[colon]) || in[colon] == '+' || in[colon] == '-' || in[colon] == '.')) {
    ++colon;
  }
  return colon < in.size() && in[colon] == ':' ? colon + 1 : 0;
}

std::string_view skip_slashes(std::string_view in) {
  while (!in.empty() && is_slash(in.front())) in.remove_prefix(1);
  return in;
}

Result<std::string> web_scheme(std::string_view name) {
  std::string scheme = lower_ascii(name);
  if (scheme != "http" && scheme != "https") return err(fmt::format("URL scheme `{}` is not supported", scheme));
  return scheme;
}

// Path, query and fragment as views of the reference.
struct TailParts {
  std::string_view path;  // begins with a slash, or is empty
  std::optional<std::string_view> query;
  std::optional<std::string_view> fragment;
};

TailParts split_tail(std::string_view in) {
  TailParts parts;
  // The fragment is cut off first, so a '?' inside it stays in the fragment: "/p#a?b" has no
  // query.
  if (const auto hash = in.find('#'); hash != std::string_view::npos) {
    parts.fragment = in.substr(hash + 1);
    in = in.substr(0, hash);
  }
  if (const auto question = in.find('?'); question != std::string_view::npos) {
    parts.query = in.substr(question + 1);
    in = in.substr(0, question);
  }
  parts.path = in;
  return parts;
}

// Path, query and fragment of `in`, which begins with a slash (or is empty).
void parse_tail(Url& url, std::string_view in) {
  const TailParts parts = split_tail(in);
  // Both are reset because `url` may be a copy of the base, whose query and fragment must not
  // survive a new path.
  url.fragment.reset();
  url.query.reset();
  if (parts.fragment) url.fragment = percent_encode(*parts.fragment, kFragmentSet);
  if (parts.query) url.query = percent_encode(*parts.query, kSpecialQuerySet);
  url.path = parse_path(parts.path);
}

// The authority (what the scheme's slashes are followed by) as views of the reference.
struct AuthorityParts {
  std::optional<std::string_view> userinfo;  // before the last "@"
  std::string_view host;
  std::optional<std::string_view> port;  // after the host's ":"
  std::string_view rest;                 // path, query and fragment
};

AuthorityParts split_authority(std::string_view in) {
  AuthorityParts parts;
  std::size_t authority_end = 0;
  while (authority_end < in.size() && !is_slash(in[authority_end]) && in[authority_end] != '?' &&
         in[authority_end] != '#') {
    ++authority_end;
  }
  std::string_view authority = in.substr(0, authority_end);
  parts.rest = in.substr(authority_end);
  // The last '@' ends the user info, so "a@b@host" has user info "a@b" and host "host". A ':'
  // inside brackets belongs to an IPv6 host, not to the port.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    parts.userinfo = authority.substr(0, at);
    authority.remove_prefix(at + 1);
  }
  bool in_brackets = false;
  for (std::size_t i = 0; i < authority.size(); ++i) {
    if (authority[i] == '[') in_brackets = true;
    if (authority[i] == ']') in_brackets = false;
    if (authority[i] == ':' && !in_brackets) {
      parts.port = authority.substr(i + 1);
      authority = authority.substr(0, i);
      break;
    }
  }
  parts.host = authority;
  return parts;
}

// The port when it is given and is not the scheme's default.
Result<std::optional<std::uint16_t>> parse_port(std::optional<std::string_view> digits, std::string_view scheme) {
  const std::optional<std::uint16_t> none;
  if (!digits) return none;
  if (digits->find_first_not_of("0123456789") != std::string_view::npos) return err("invalid port number");
  if (digits->empty()) return none;
  std::uint32_t port = 0;
  for (char c : *digits) {
    port = port * 10 + (c - '0');
    if (port > 65535) return err("invalid port number");
  }
  if (port == default_port(scheme)) return none;
  return std::optional<std::uint16_t>(static_cast<std::uint16_t>(port));
}

std::size_t userinfo_size(std::string_view userinfo) {
  const auto sep = userinfo.find(':');
  const std::size_t user = encoded_size(userinfo.substr(0, sep), kUserinfoSet);
  const std::size_t password = sep == std::string_view::npos ? 0 : encoded_size(userinfo.substr(sep + 1), kUserinfoSet);
  // Mirrors serialize: "user:pass@" is 10 bytes, a user alone adds only the '@', and an empty user
  // and password add nothing.
  if (user == 0 && password == 0) return 0;
  return user + (password > 0 ? 1 + password : 0) + 1;
}

std::size_t port_size(std::optional<std::uint16_t> port) { return port ? 1 + std::to_string(*port).size() : 0; }

// Everything after the scheme's slashes: user info, host, port, then the tail.
Result<Url> parse_authority(std::string scheme, std::string_view in) {
  Url url;
  url.scheme = std::move(scheme);
  const AuthorityParts parts = split_authority(in);
  if (parts.userinfo) {
    // Split at the first ':', so later colons belong to the password and are encoded as %3A.
    const auto sep = parts.userinfo->find(':');
    url.username = percent_encode(parts.userinfo->substr(0, sep), kUserinfoSet);
    if (sep != std::string_view::npos) url.password = percent_encode(parts.userinfo->substr(sep + 1), kUserinfoSet);
  }
  auto host = parse_host(parts.host);
  if (!host) return err(std::move(host).error());
  url.host = std::move(*host);
  auto port = parse_port(parts.port, url.scheme);
  if (!port) return err(std::move(port).error());
  url.port = *port;
  parse_tail(url, parts.rest);
  return url;
}

// A reference without a scheme of its own (or with the base's scheme and no slash).
Result<Url> parse_relative(std::string_view in, const Url& base) {
  // Two leading slashes replace everything after the base's scheme.
  if (in.size() >= 2 && is_slash(in[0]) && is_slash(in[1])) return parse_authority(base.scheme, skip_slashes(in));
  Url url = base;
  // An empty reference is the base without its fragment.
  if (in.empty()) {
    url.fragment.reset();
    return url;
  }
  if (is_slash(in[0])) {
    parse_tail(url, in);
  } else if (in[0] == '?') {
    // A query keeps the base path and replaces both the query and the fragment.
    const auto query = in.substr(1);
    const auto hash = query.find('#');
    url.query = percent_encode(query.substr(0, hash), kSpecialQuerySet);
    url.fragment.reset();
    if (hash != std::string_view::npos) url.fragment = percent_encode(query.substr(hash + 1), kFragmentSet);
  } else if (in[0] == '#') {
    // A fragment alone keeps all of the base but its fragment.
    url.fragment = percent_encode(in.substr(1), kFragmentSet);
  } else {
    // The base path without its last segment, then the reference; dot segments resolve after.
    const std::string merged = base.path.substr(0, base.path.rfind('/') + 1) + std::string(in);
    // With base path "/a/b", "c" merges to "/a/c" and "../c" to "/c".
    parse_tail(url, merged);
  }
  return url;
}

Result<Url> parse_reference(std::string_view raw, const Url* base) {
  const Cleaned cleaned(raw);
  std::string_view in = cleaned.text();
  const std::size_t scheme_end = scheme_length(in);
  if (scheme_end == 0) {
    if (base == nullptr) return err("relative URL without a base");
    return parse_relative(in, *base);
  }
  auto scheme = web_scheme(in.substr(0, scheme_end - 1));
  if (!scheme) return err(std::move(scheme).error());
  in.remove_prefix(scheme_end);
  // A reference with the base's scheme and no slash after it, as "http:x" against an http base, is
  // resolved against the base. Any other absolute reference stands alone.
  if (base != nullptr && base->scheme == *scheme && (in.empty() || !is_slash(in.front()))) {
    return parse_relative(in, *base);
  }
  return parse_authority(std::move(*scheme), skip_slashes(in));
}

}  // namespace

Result<Url> parse(std::string_view text) { return parse_reference(text, nullptr); }

Result<Url> parse(std::string_view reference, const Url& base) { return parse_reference(reference, &base); }

// parse() step by step, with the path, query and fragment counted instead of built.
Result<std::size_t> serialized_size(std::string_view text) {
  // Must stay in step with parse and Url::serialized_size. The host is still built, since its form
  // (IPv4 numbers, IPv6 compression) sets its length.
  const Cleaned cleaned(text);
  const std::string_view in = cleaned.text();
  const std::size_t scheme_end = scheme_length(in);
  if (scheme_end == 0) return err("relative URL without a base");
  auto scheme = web_scheme(in.substr(0, scheme_end - 1));
  if (!scheme) return err(std::move(scheme).error());
  const AuthorityParts parts = split_authority(skip_slashes(in.substr(scheme_end)));
  auto host = parse_host(parts.host);
  if (!host) return err(std::move(host).error());
  auto port = parse_port(parts.port, *scheme);
  if (!port) return err(std::move(port).error());
  const TailParts tail = split_tail(parts.rest);
  // The 3 counts "://".
  std::size_t size = scheme->size() + 3 + (parts.userinfo ? userinfo_size(*parts.userinfo) : 0) + host->size();
  size += port_size(*port) + path_size(tail.path);
  if (tail.query) size += 1 + encoded_size(*tail.query, kSpecialQuerySet);
  if (tail.fragment) size += 1 + encoded_size(*tail.fragment, kFragmentSet);
  return size;
}

bool is_ambiguous(std::string_view reference) {
  for (char c : reference) {
    const auto b = static_cast<unsigned char>(c);
    // A backslash, a control byte or DEL anywhere makes the reference ambiguous at once.
    if (c == '\\' || b < 0x20 || b == 0x7F) return true;
  }
  std::string_view in = reference;
  while (!in.empty() && in.front() == ' ') in.remove_prefix(1);
  // Only references with an authority are examined further. The authority ends at the first '/',
  // '?' or '#', and an '@' in it means user info.
  const std::size_t scheme_end = scheme_length(in);
  if (scheme_end > 0) {
    in = skip_slashes(in.substr(scheme_end));
  } else if (in.starts_with("//")) {
    in = skip_slashes(in);
  } else {
    return false;  // a path, query or fragment: no authority to read apart
  }
  const auto authority = in.substr(0, in.find_first_of("/?#"));
  return authority.find('@') != std::string_view::npos;
}

std::size_t Url::serialized_size() const {
  // Counts exactly what serialize writes, so its reserve needs one allocation. The port counts
  // only when stored, which is only when it is not the scheme's default.
  std::size_t size = scheme.size() + 3 + host.size() + port_size(port) + path.size();
  if (!username.empty() || !password.empty()) {
    size += username.size() + (password.empty() ? 0 : 1 + password.size()) + 1;
  }
  if (query) size += 1 + query->size();
  if (fragment) size += 1 + fragment->size();
  return size;
}

std::string Url::serialize() const {
  std::string out;
  out.reserve(serialized_size());
  out += scheme;
  out += "://";
  if (!username.empty() || !password.empty()) {
    out += username;
    if (!password.empty()) {
      out += ':';
      out += password;
    }
    out += '@';
  }
  out += host;
  // Only a non-default port is stored, so default ports are never written.
  if (port) out += fmt::format(":{}", *port);
  out += path;
  if (query) {
    out += '?';
    out += *query;
  }
  if (fragment) {
    out += '#';
    out += *fragment;
  }
  return out;
}

}  // namespace platform::url
