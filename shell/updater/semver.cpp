/*
 * Parses, prints and ranks semantic versions. parse removes build metadata after the first '+',
 * then pre-release identifiers after the first '-' of what remains, and requires the rest to be
 * exactly three dot-separated numbers. compare ranks by the three numbers and then the pre-release
 * identifiers, never the build.
 */
#include "shell/updater/semver.h"

#include <algorithm>
#include <charconv>
#include <tuple>

namespace shell::updater {

namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Rejects empty or non-digit text, leading zeros such as "01" (but not "0"), and values above
// 2^64-1, which from_chars reports as out of range.
core::Result<std::uint64_t> number(std::string_view s, std::string_view what) {
  if (!all_digits(s)) return core::err("unexpected character in " + std::string(what) + " version number");
  if (s.size() > 1 && s[0] == '0') return core::err("invalid leading zero in " + std::string(what) + " version number");
  std::uint64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc()) return core::err("value of " + std::string(what) + " version number exceeds u64::MAX");
  return v;
}

// Always returns at least one part: "" gives {""} and "1..2" gives {"1", "", "2"}, so empty
// segments reach the identifier checks.
std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (;;) {
    auto pos = s.find(sep, start);
    parts.push_back(s.substr(start, pos == std::string_view::npos ? std::string_view::npos : pos - start));
    if (pos == std::string_view::npos) return parts;
    start = pos + 1;
  }
}

}  // namespace

core::Result<SemVer> SemVer::parse(std::string_view text) {
  if (text.empty()) return core::err("empty string, expected a semver version");
  SemVer v;
  std::string_view core = text;
  if (auto plus = core.find('+'); plus != std::string_view::npos) {
    v.build = std::string(core.substr(plus + 1));
    for (auto id : split(v.build, '.')) {
      if (!identifier_chars(id)) return core::err("empty identifier segment in build metadata");
    }
    core = core.substr(0, plus);
  }
  // The search only covers text before the '+': "1.0.0+x-y" has no pre-release, while "1.0.0-rc-1"
  // has the single identifier "rc-1".
  if (auto dash = core.find('-'); dash != std::string_view::npos) {
    for (auto id : split(core.substr(dash + 1), '.')) {
      if (!identifier_chars(id)) return core::err("empty identifier segment in pre-release identifier");
      // compare ranks numeric identifiers by length, which holds only because leading zeros are
      // refused here.
      if (all_digits(id) && id.size() > 1 && id[0] == '0')
        return core::err("invalid leading zero in pre-release identifier");
      v.pre.emplace_back(id);
    }
    core = core.substr(0, dash);
  }
  auto parts = split(core, '.');
  if (parts.size() != 3) return core::err("unexpected end of input while parsing version number");
  auto ma = number(parts[0], "major");
  if (!ma) return core::err(ma.error());
  auto mi = number(parts[1], "minor");
  if (!mi) return core::err(mi.error());
  auto pa = number(parts[2], "patch");
  if (!pa) return core::err(pa.error());
  v.major = *ma;
  v.minor = *mi;
  v.patch = *pa;
  return v;
}

std::string SemVer::to_string() const {
  std::string s = std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
  for (std::size_t i = 0; i < pre.size(); ++i) s += (i == 0 ? "-" : ".") + pre[i];
  if (!build.empty()) s += "+" + build;
  return s;
}

std::strong_ordering compare(const SemVer& a, const SemVer& b) {
  if (auto c = std::tie(a.major, a.minor, a.patch) <=> std::tie(b.major, b.minor, b.patch); c != 0) return c;
  // A release ranks above any of its pre-releases.
  if (a.pre.empty() != b.pre.empty()) return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (a.pre.empty()) return std::strong_ordering::equal;
  // A pair of numeric identifiers is compared by length and then by digits, so "2" < "10". A
  // numeric identifier ranks below an alphanumeric one, and two alphanumeric ones compare by byte
  // order. If all shared identifiers are equal, the longer list wins: 1.0.0-alpha < 1.0.0-alpha.1.
  for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
    const auto& x = a.pre[i];
    const auto& y = b.pre[i];
    const bool xn = all_digits(x), yn = all_digits(y);
    if (xn && yn) {
      if (auto c = x.size() <=> y.size(); c != 0) return c;
      if (auto c = x <=> y; c != 0) return c;
    } else if (xn != yn) {
      return xn ? std::strong_ordering::less : std::strong_ordering::greater;
    } else if (auto c = x <=> y; c != 0) {
      return c;
    }
  }
  return a.pre.size() <=> b.pre.size();
}

}  // namespace shell::updater
