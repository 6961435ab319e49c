// Compiling and matching the supported selector subset.
#include "platform/html/selector.h"

#include <algorithm>

namespace platform::html {

namespace {

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), ascii_lower);
  return out;
}

bool equal_ascii_ci(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return ascii_lower(x) == ascii_lower(y); });
}

bool is_css_whitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

bool is_ident_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         u >= 0x80;
}

class SelectorParser {
 public:
  explicit SelectorParser(std::string_view text) : s_(text) {}

  bool parse(std::vector<Selector::Complex>& list) {
    do {
      Selector::Complex complex;
      if (!parse_complex(complex)) return false;
      list.push_back(std::move(complex));
    } while (consume(','));
    return pos_ == s_.size();
  }

 private:
  bool parse_complex(Selector::Complex& complex) {
    skip_whitespace();
    for (;;) {
      Selector::Compound compound;
      if (!parse_compound(compound)) return false;
      complex.push_back(std::move(compound));
      const bool blank = skip_whitespace();
      if (at_end() || peek() == ',') return true;
      if (!blank) return false;  // a combinator other than the descendant one
    }
  }

  bool parse_compound(Selector::Compound& c) {
    const std::size_t start = pos_;
    if (consume('*')) {
    } else if (at_ident()) {
      c.type = ident();
      c.type_lower = lower(c.type);
    }
    for (;;) {
      if (consume('.')) {
        if (!at_ident()) return false;
        c.classes.push_back(ident());
      } else if (consume(':')) {
        if (!equal_ascii_ci(ident(), "last-child")) return false;
        c.last_child = true;
      } else {
        break;
      }
    }
    return pos_ > start;
  }

  bool skip_whitespace() {
    const std::size_t start = pos_;
    while (!at_end() && is_css_whitespace(peek())) ++pos_;
    return pos_ > start;
  }
  bool consume(char c) {
    if (at_end() || peek() != c) return false;
    ++pos_;
    return true;
  }
  bool at_ident() const { return !at_end() && is_ident_char(peek()); }
  std::string ident() {
    const std::size_t start = pos_;
    while (at_ident()) ++pos_;
    return std::string(s_.substr(start, pos_ - start));
  }
  bool at_end() const { return pos_ >= s_.size(); }
  char peek() const { return s_[pos_]; }

  std::string_view s_;
  std::size_t pos_ = 0;
};

bool has_class(const Document& doc, const Node& n, std::string_view name) {
  return std::any_of(n.classes.begin(), n.classes.end(),
                     [&](const std::string& c) { return doc.quirks_mode() ? equal_ascii_ci(c, name) : c == name; });
}

bool matches_compound(const Document& doc, NodeId id, const Selector::Compound& c) {
  const Node& n = doc.node(id);
  if (!c.type.empty() && n.name != (n.html_namespace ? c.type_lower : c.type)) return false;
  if (c.last_child && !n.last_element_child) return false;
  return std::all_of(c.classes.begin(), c.classes.end(),
                     [&](const std::string& name) { return has_class(doc, n, name); });
}

// With descendant combinators only, an element matches c0 ... cN when it matches cN and
// its ancestors hold c0 ... cN-1 in order from the root down; taking each compound at the
// first ancestor that matches it never misses a match. `reached` is how many compounds
// the element and its ancestors have taken that way, so each element costs one step from
// its parent's count, whatever the nesting.
class ComplexMatcher {
 public:
  ComplexMatcher(const Document& doc, const Selector::Complex& complex, NodeId first, NodeId end)
      : doc_(doc), complex_(complex), first_(first), reached_(complex.size() > 1 ? end - first : 0) {
    // A range other than the whole document is the inside of element first - 1.
    if (complex.size() > 1 && first > 0) seed_ = reached_by_ancestors(first - 1);
  }

  // Called for the elements of [first, end) in document order.
  bool matches(NodeId id) {
    if (complex_.size() == 1) return matches_compound(doc_, id, complex_[0]);
    const NodeId parent = doc_.node(id).parent;
    const std::size_t above = parent == kNoNode || parent < first_ ? seed_ : reached_[parent - first_];
    reached_[id - first_] = take(id, above);
    return above == complex_.size() - 1 && matches_compound(doc_, id, complex_.back());
  }

 private:
  std::size_t take(NodeId id, std::size_t above) const {
    return above < complex_.size() - 1 && matches_compound(doc_, id, complex_[above]) ? above + 1 : above;
  }

  // The count of `id` from the root down its ancestors (the elements outside the range).
  std::size_t reached_by_ancestors(NodeId id) const {
    std::vector<NodeId> chain;
    for (; id != kNoNode; id = doc_.node(id).parent) chain.push_back(id);
    std::size_t reached = 0;
    for (auto it = chain.rbegin(); it != chain.rend(); ++it) reached = take(*it, reached);
    return reached;
  }

  const Document& doc_;
  const Selector::Complex& complex_;
  NodeId first_;
  std::vector<std::size_t> reached_;
  std::size_t seed_ = 0;
};

}  // namespace

// The elements of [first, end) that match: the whole document, or the inside of one element.
std::vector<NodeId> Selector::select_range(const Document& doc, NodeId first, NodeId end) const {
  std::vector<bool> hit(end - first, false);
  for (const Complex& complex : list_) {
    ComplexMatcher matcher(doc, complex, first, end);
    for (NodeId id = first; id < end; ++id) {
      if (doc.is_element(id) && matcher.matches(id)) hit[id - first] = true;
    }
  }
  std::vector<NodeId> out;
  for (NodeId id = first; id < end; ++id) {
    if (hit[id - first]) out.push_back(id);
  }
  return out;
}

core::Result<Selector> Selector::compile(std::string_view text) {
  Selector selector;
  SelectorParser parser(text);
  if (!parser.parse(selector.list_)) {
    return core::err("unsupported selector \"" + std::string(text) + "\"");
  }
  return selector;
}

std::vector<NodeId> select(const Document& doc, const Selector& selector) {
  return selector.select_range(doc, 0, static_cast<NodeId>(doc.size()));
}

std::vector<NodeId> select_below(const Document& doc, NodeId element, const Selector& selector) {
  return selector.select_range(doc, element + 1, doc.node(element).end);
}

}  // namespace platform::html
