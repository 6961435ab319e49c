// How a fuzz target reports a broken property: the property and the text that broke it,
// then an abort, which libFuzzer records as a crash with its input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace vorlane::fuzz {

[[noreturn]] inline void fault(std::string_view what, std::string_view text) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(), static_cast<int>(text.size()),
               text.data());
  std::abort();
}

// The input as text, and its part before and after the first newline.
struct TwoLines {
  std::string_view first;
  std::string_view rest;
};

inline TwoLines split_first_line(std::string_view text) {
  const auto newline = text.find('\n');
  if (newline == std::string_view::npos) return {text, {}};
  return {text.substr(0, newline), text.substr(newline + 1)};
}

}  // namespace vorlane::fuzz
