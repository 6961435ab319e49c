// Semantic versions (MAJOR.MINOR.PATCH[-PRE][+BUILD]) and their precedence.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace shell::updater {

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;  // dot-separated identifiers; empty: a release
  std::string build;             // ignored for precedence

  static core::Result<SemVer> parse(std::string_view text);
  std::string to_string() const;
};

// Precedence as semantic versioning defines it; build metadata does not count.
std::strong_ordering compare(const SemVer& a, const SemVer& b);

}  // namespace shell::updater
