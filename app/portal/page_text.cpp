// Trimming and label search over a document's joined text.
#include "app/portal/page_text.h"

#include <algorithm>

#include "platform/text/white_space.h"

namespace vorlane {

using platform::html::Document;
using platform::html::NodeId;

// Records every non-element node as a Piece, in node order, and then builds two lookup tables. For
// pieces [blank, "ab", blank], n = 3 gives next_solid_ = [1,1,3,3] and prev_solid_ = [0,0,2,2].
DocumentText::DocumentText(const Document& doc, std::size_t budget)
    : doc_(doc), text_(doc.all_text()), budget_left_(budget) {
  for (NodeId id = 0; id < doc.size(); ++id) {
    if (doc.is_element(id)) continue;
    const TextSpan span = doc.text_span(id);
    const std::string_view chars = view(span);
    const std::string_view solid = platform::text::trim_white_space(chars);
    // A blank node gets an empty solid range placed at its own end, so `solid_begin < solid_end`
    // holds only for pieces with content.
    const std::size_t solid_begin = span.begin + (solid.empty() ? chars.size() : solid.data() - chars.data());
    pieces_.push_back({span.begin, span.end, solid_begin, solid_begin + solid.size()});
  }
  const auto n = static_cast<std::uint32_t>(pieces_.size());
  // The extra last slot, which holds n, stands for "no non-blank piece follows", so the table can
  // be indexed with a search result that equals n.
  next_solid_.assign(n + 1, n);
  for (std::uint32_t i = n; i-- > 0;) {
    next_solid_[i] = pieces_[i].solid_begin < pieces_[i].solid_end ? i : next_solid_[i + 1];
  }
  prev_solid_.assign(n + 1, 0);
  for (std::uint32_t i = 0; i < n; ++i) {
    prev_solid_[i + 1] = pieces_[i].solid_begin < pieces_[i].solid_end ? i + 1 : prev_solid_[i];
  }
}

// `lower_bound` needs pieces_ sorted by `begin`.
std::size_t DocumentText::first_piece_at_or_after(std::size_t offset) const {
  return static_cast<std::size_t>(std::lower_bound(pieces_.begin(), pieces_.end(), offset,
                                                   [](const Piece& p, std::size_t o) { return p.begin < o; }) -
                                  pieces_.begin());
}

std::size_t DocumentText::first_solid(std::size_t from, std::size_t end) const {
  if (from != memo_from_) {
    // The piece that holds `from`: the last one that begins at or before it.
    std::size_t i =
        static_cast<std::size_t>(std::upper_bound(pieces_.begin(), pieces_.end(), from,
                                                  [](std::size_t o, const Piece& p) { return o < p.begin; }) -
                                 pieces_.begin());
    std::size_t solid = text_.size();
    // Handles a `from` that falls inside a piece's non-blank part. For a piece "  a b  " at 10..17
    // (solid 12..15) and from = 13, the code skips the one space in " b  " and returns 14.
    if (i > 0 && pieces_[i - 1].solid_begin < pieces_[i - 1].solid_end && from < pieces_[i - 1].solid_end) {
      const Piece& p = pieces_[i - 1];
      solid = from <= p.solid_begin ? p.solid_begin
                                    : from + platform::text::leading_white_space(text_.substr(from, p.end - from));
    }
    // Falls back to the first non-blank piece that begins after `from`. `i` is one past the piece
    // that holds `from`.
    if (solid == text_.size() && next_solid_[i] < pieces_.size()) solid = pieces_[next_solid_[i]].solid_begin;
    memo_from_ = from;
    memo_solid_ = solid;
  }
  // The memo stores the answer before clamping, so a repeated `from` with a different `end` still
  // reuses it.
  return std::min(memo_solid_, end);
}

std::size_t DocumentText::last_solid_end(std::size_t end) const {
  // Only pieces that begin before `end` count. An index of 0 means no such piece is non-blank, and
  // the result is then 0.
  const std::uint32_t after = prev_solid_[first_piece_at_or_after(end)];
  return after == 0 ? 0 : pieces_[after - 1].solid_end;
}

std::string DocumentText::copy(TextSpan span) const {
  const std::string_view chars = view(span);
  // Once a copy has gone over the budget, every later copy is empty, even a small one. The budget
  // shrinks only when a copy succeeds.
  if (exhausted_ || chars.size() > budget_left_) {
    exhausted_ = true;
    return {};
  }
  budget_left_ -= chars.size();
  return std::string(chars);
}

TextSpan DocumentText::trimmed(NodeId element) const {
  const TextSpan span = doc_.text_span(element);
  return trimmed_from(span.begin, span);
}

TextSpan DocumentText::trimmed_from(std::size_t from, TextSpan span) const {
  const std::size_t begin = first_solid(from, span.end);
  if (begin >= span.end) return {span.end, span.end};
  // `std::max` keeps the span from ending before it begins when the last non-blank character lies
  // before `begin`.
  return {begin, std::max(begin, last_solid_end(span.end))};
}

// Assumes `enclosing` ends with `label`: with "Customer TPIN:" (14) and "TPIN:" (5), lead_ is 9.
// Occurrences are found in ascending order and may overlap, so both vectors come out sorted, as
// `first_in`'s `lower_bound` needs.
LabelScan::LabelScan(std::string_view text, std::string_view label, std::string_view enclosing)
    : label_size_(label.size()), lead_(enclosing.empty() ? 0 : enclosing.size() - label.size()) {
  for (std::size_t at = text.find(label); at != std::string_view::npos; at = text.find(label, at + 1)) {
    const bool tail = !enclosing.empty() && at >= lead_ && text.compare(at - lead_, enclosing.size(), enclosing) == 0;
    (tail ? enclosed_ : free_).push_back(at);
  }
}

std::size_t LabelScan::first_in(TextSpan span) const {
  std::size_t first = std::string_view::npos;
  if (auto it = std::lower_bound(free_.begin(), free_.end(), span.begin); it != free_.end()) first = *it;
  // A tail of the enclosing label counts where the element's text starts inside it.
  if (auto it = std::lower_bound(enclosed_.begin(), enclosed_.end(), span.begin);
      it != enclosed_.end() && *it < span.begin + lead_) {
    first = std::min(first, *it);
  }
  // Only the earliest candidate is checked against the end: any later one starts later, so if this
  // one does not fit, none does.
  if (first == std::string_view::npos || first + label_size_ > span.end) return std::string_view::npos;
  return first;
}

}  // namespace vorlane
