// A lexical pre-scan that predicts where a browser with scripting enabled meets noscript
// elements, and how deep a page's elements nest: the HTML tokenizer's states for tags,
// attributes, comments and the raw-text elements, without tree construction. Its noscripts
// are a prediction that the tree confirms.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

namespace platform::html {

// The raw-text element of gumbo's own that stands in for a noscript element: noframes
// behaves like noscript with scripting enabled wherever it is inserted, except after an
// explicit </head>, where noembed does (both open the body there).
enum class RawTextTag : std::uint8_t { Noframes, Noembed };

// A noscript element whose content is raw text, as byte offsets into the page.
struct RawNoscript {
  std::size_t start_tag = 0;    // the '<' of the start tag
  std::size_t content = 0;      // just after the start tag's '>'
  std::size_t content_end = 0;  // the "</" of the end tag, or the end of the page
  RawTextTag as = RawTextTag::Noframes;
};

// The noscript elements of `html` as far as the tokenizer alone decides, in page order.
std::vector<RawNoscript> predict_noscripts(std::string_view html);

// How deep a page's elements may nest. Tree construction costs time quadratic in the depth
// of a nest, so both its depth and the sum of the depths at which its elements open (its
// levels) are bounded, the latter in proportion to the page's size.
struct NestingLimits {
  std::size_t depth = 10'000;  // deeper than any browser builds (they stop at a few hundred)
  std::uint64_t levels_per_byte = 16;
  std::uint64_t levels_floor = 1u << 24;
};

enum class Nesting { Fits, TooDeep, TooDeepInAll };

// Decided from the tags alone, before any tree is built; the count errs on the deep side
// (every tag that may open an element counts).
Nesting measure_nesting(std::string_view html, NestingLimits limits);

// True when `text` holds `lower` (lower-case ASCII) at `at`, ASCII case-insensitively.
bool equal_ascii_ci(std::string_view text, std::size_t at, std::string_view lower);

// Where raw text that starts at `from` ends: the first "</name" (ASCII case-insensitive)
// followed by whitespace, '/' or '>', or the end of `html`.
std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name);

}  // namespace platform::html
