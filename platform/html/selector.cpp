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
  return std::any_of(n.classes.begin(), n.classes.end(), [&](const std::string& c) {
    return doc.quirks_mode() ? equal_ascii_ci(c, name) : c == name;
  });
}

bool matches_compound(const Document& doc, NodeId id, const Selector::Compound& c) {
  const Node& n = doc.node(id);
  if (!c.type.empty() && n.name != (n.html_namespace ? c.type_lower : c.type)) return false;
  if (c.last_child && !n.last_element_child) return false;
  return std::all_of(c.classes.begin(), c.classes.end(),
                     [&](const std::string& name) { return has_class(doc, n, name); });
}

// With descendant combinators only, taking the nearest matching ancestor for each
// compound never misses a match, so no backtracking is needed.
bool matches_complex(const Document& doc, NodeId id, const Selector::Complex& complex) {
  auto part = complex.rbegin();
  if (!matches_compound(doc, id, *part)) return false;
  NodeId cur = doc.node(id).parent;
  for (++part; part != complex.rend(); ++part) {
    while (cur != kNoNode && !matches_compound(doc, cur, *part)) cur = doc.node(cur).parent;
    if (cur == kNoNode) return false;
    cur = doc.node(cur).parent;
  }
  return true;
}

std::vector<NodeId> select_range(const Document& doc, NodeId first, NodeId end, const Selector& selector) {
  std::vector<NodeId> out;
  for (NodeId id = first; id < end; ++id) {
    if (doc.is_element(id) && selector.matches(doc, id)) out.push_back(id);
  }
  return out;
}

}  // namespace

vorlane::Result<Selector> Selector::compile(std::string_view text) {
  Selector selector;
  SelectorParser parser(text);
  if (!parser.parse(selector.list_)) {
    return vorlane::err("unsupported selector \"" + std::string(text) + "\"");
  }
  return selector;
}

bool Selector::matches(const Document& doc, NodeId element) const {
  return std::any_of(list_.begin(), list_.end(),
                     [&](const Complex& complex) { return matches_complex(doc, element, complex); });
}

std::vector<NodeId> select(const Document& doc, const Selector& selector) {
  return select_range(doc, 0, static_cast<NodeId>(doc.size()), selector);
}

std::vector<NodeId> select_below(const Document& doc, NodeId element, const Selector& selector) {
  return select_range(doc, element + 1, doc.node(element).end, selector);
}

}  // namespace platform::html
