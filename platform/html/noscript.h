// The scripting flag that gumbo 0.10 lacks: one gumbo parse of a page in which every
// noscript element is raw text, as in a browser with scripting enabled.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/gumbo_tree.h"
#include "platform/html/noscript_scan.h"

namespace platform::html {

// The pre-scan predicts the noscript elements; each is renamed to a raw-text element of
// gumbo's own of the same length (no offset moves), and gumbo parses the page once. The
// tree then confirms every prediction. Where it does not (markup whose meaning depends on
// the tree: foreign content, select, framesets), the parse is right up to the first
// disagreement: every disagreement is corrected and the page parsed again, which ordinary
// pages never need.
class ScriptingParse {
 public:
  explicit ScriptingParse(std::string_view html);
  ScriptingParse(const ScriptingParse&) = delete;
  ScriptingParse& operator=(const ScriptingParse&) = delete;

  const GumboNode* document() const { return parse_->document(); }
  // The page as gumbo saw it; offsets are those of the page.
  std::string_view source() const { return source_; }
  // The noscript element that `el` stands in for, or null.
  const RawNoscript* noscript_of(const GumboElement& el) const;
  // The page's own text of a noscript element's content.
  std::string_view content_of(const RawNoscript& raw) const {
    return html_.substr(raw.content, raw.content_end - raw.content);
  }
  // How many times gumbo parsed the page.
  int passes() const { return passes_; }

 private:
  std::string_view html_;
  std::vector<RawNoscript> noscripts_;  // ordered by start tag
  std::string rewritten_;
  std::string_view source_;
  std::optional<GumboParse> parse_;
  int passes_ = 0;
};

// Raw text as the tokenizer delivers it: newlines normalised, NUL and malformed UTF-8
// replaced by U+FFFD.
std::string decode_raw_text(std::string_view raw);

}  // namespace platform::html
