// Element texts of one parsed page as ranges of the document's joined text: trimming and
// label search without copying or rescanning an element's text, so that nested elements
// cost the parser no more than their own nodes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/document.h"

namespace vorlane {

using platform::html::TextSpan;

class DocumentText {
 public:
  // `budget`: the bytes that copies may take in all. Past it a copy gives an empty text
  // and the budget stays exhausted.
  DocumentText(const platform::html::Document& doc, std::size_t budget);

  // The element's text without leading and trailing White_Space.
  TextSpan trimmed(platform::html::NodeId element) const;
  // The part of an element's text `span` from `from` on, trimmed the same way.
  TextSpan trimmed_from(std::size_t from, TextSpan span) const;

  std::string_view view(TextSpan span) const { return text_.substr(span.begin, span.end - span.begin); }
  std::string copy(TextSpan span) const;
  bool budget_exhausted() const { return exhausted_; }

 private:
  // A text node: its characters are [begin, end), those between its leading and trailing
  // White_Space [solid_begin, solid_end) (empty for a blank node).
  struct Piece {
    std::size_t begin;
    std::size_t end;
    std::size_t solid_begin;
    std::size_t solid_end;
  };

  std::size_t first_piece_at_or_after(std::size_t offset) const;
  // The first non-blank character at or after `from` in [from, end), or end.
  std::size_t first_solid(std::size_t from, std::size_t end) const;
  // One past the last non-blank character of the pieces before `end`.
  std::size_t last_solid_end(std::size_t end) const;

  const platform::html::Document& doc_;
  std::string_view text_;
  std::vector<Piece> pieces_;
  std::vector<std::uint32_t> next_solid_;  // [i]: the first non-blank piece at or after i
  std::vector<std::uint32_t> prev_solid_;  // [i]: one past the last non-blank piece before i
  // Queries from one label search come in order and often repeat their start.
  mutable std::size_t memo_from_ = std::string_view::npos;
  mutable std::size_t memo_solid_ = 0;
  mutable std::size_t budget_left_;
  mutable bool exhausted_ = false;
};

// Where a label occurs in the document's text, found once for all elements.
class LabelScan {
 public:
  // An occurrence that is the tail of `enclosing` within an element's text does not count
  // there ("TPIN:" inside "Customer TPIN:").
  LabelScan(std::string_view text, std::string_view label, std::string_view enclosing = {});

  // The first counting occurrence that lies wholly inside `span`, or npos.
  std::size_t first_in(TextSpan span) const;

 private:
  std::vector<std::size_t> free_;
  std::vector<std::size_t> enclosed_;
  std::size_t label_size_;
  std::size_t lead_;  // the part of `enclosing` before the label
};

}  // namespace vorlane
