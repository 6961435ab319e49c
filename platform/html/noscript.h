// The scripting flag that gumbo 0.10 lacks: a noscript element is raw text, as in a
// browser with scripting enabled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/html/gumbo_tree.h"

namespace platform::html {

// A noscript element that the scripting flag turns into raw text: the byte ranges of its
// start tag, its content and its end tag (end_tag == npos when the text runs to the end).
struct RawNoscript {
  std::size_t start_tag;
  std::size_t content;
  std::size_t content_end;
  std::size_t end_tag;
};

// The first noscript start tag at or after `from` that the parse holds as an HTML element.
std::optional<RawNoscript> first_noscript(const GumboParse& parse, std::string_view source, std::size_t from);

// Turns the noscript of `raw` into a noframes element over inert filler of the same length:
// the tree construction treats noframes as raw text in the same places, and no offset moves.
void rewrite_as_raw_text(std::string& source, const RawNoscript& raw);

// Raw text as the tokenizer delivers it: newlines normalised, NUL and malformed UTF-8
// replaced by U+FFFD.
std::string decode_raw_text(std::string_view raw);

std::size_t tag_offset(std::string_view source, const GumboElement& el);

}  // namespace platform::html
