// A compiled CSS selector for the subset the invoice parser uses: type and class
// selectors, compounds, the descendant combinator, selector lists and :last-child.
// No packaged C++ selector engine exists for gumbo trees, hence this small matcher.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/html/document.h"

namespace platform::html {

class Selector {
 public:
  // Error: the text names the selector that is not in the supported subset.
  static core::Result<Selector> compile(std::string_view text);

  struct Compound {
    std::string type;        // as written; empty for any element
    std::string type_lower;  // for HTML elements, whose names are case-insensitive
    std::vector<std::string> classes;
    bool last_child = false;
  };
  // Compounds from left to right, joined by descendant combinators.
  using Complex = std::vector<Compound>;

 private:
  friend std::vector<NodeId> select(const Document& doc, const Selector& selector);
  friend std::vector<NodeId> select_below(const Document& doc, NodeId element, const Selector& selector);
  // One pass over [first, end), linear in its size whatever the nesting.
  std::vector<NodeId> select_range(const Document& doc, NodeId first, NodeId end) const;

  std::vector<Complex> list_;
};

// Matching elements of the whole document, in document order, each once.
std::vector<NodeId> select(const Document& doc, const Selector& selector);
// Matching elements inside `element` (never `element` itself), in document order.
std::vector<NodeId> select_below(const Document& doc, NodeId element, const Selector& selector);

}  // namespace platform::html
