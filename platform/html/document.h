// An HTML document as a browser builds it (gumbo's HTML5 tree construction), held as a
// flat pre-order array of element and text nodes so that queries and text need no recursion.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "platform/html/noscript_scan.h"

namespace platform::html {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

struct Node {
  enum class Kind : std::uint8_t { Element, Text };
  Kind kind = Kind::Element;
  bool html_namespace = true;
  bool last_element_child = false;
  NodeId parent = kNoNode;     // kNoNode for the children of the document itself
  NodeId end = 0;              // one past the last node of this node's subtree
  std::size_t text_begin = 0;  // where this node's text starts in Document::all_text()
  std::string name;            // element: tag name, lower case for HTML elements
  std::vector<std::string> classes;
};

// A byte range of Document::all_text().
struct TextSpan {
  std::size_t begin = 0;
  std::size_t end = 0;
  bool empty() const { return begin >= end; }
};

class Document {
 public:
  // Parse errors are repaired as a browser does. A leading byte-order mark is dropped and
  // noscript content stays text, as with scripting enabled. Fails, before building any
  // tree, only for a page whose elements nest past the limits.
  static core::Result<Document> parse(std::string_view html, NestingLimits limits = {});

  std::size_t size() const { return nodes_.size(); }
  const Node& node(NodeId id) const { return nodes_[id]; }
  bool is_element(NodeId id) const { return nodes_[id].kind == Node::Kind::Element; }
  // Class names compare ASCII case-insensitively in quirks mode.
  bool quirks_mode() const { return quirks_; }

  // Every text node's characters in document order, joined: the text of any node (the
  // text nodes below it, concatenated) is one range of it, so no text is ever copied.
  std::string_view all_text() const { return text_; }
  TextSpan text_span(NodeId id) const {
    const NodeId end = nodes_[id].end;
    return {nodes_[id].text_begin, end < nodes_.size() ? nodes_[end].text_begin : text_.size()};
  }
  std::string_view text(NodeId id) const {
    const TextSpan span = text_span(id);
    return std::string_view(text_).substr(span.begin, span.end - span.begin);
  }

 private:
  friend class DocumentBuilder;
  std::vector<Node> nodes_;
  std::string text_;
  bool quirks_ = false;
};

}  // namespace platform::html
