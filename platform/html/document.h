// An HTML document as a browser builds it (gumbo's HTML5 tree construction), held as a
// flat pre-order array of element and text nodes so that queries and text need no recursion.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html {

using NodeId = std::uint32_t;
inline constexpr NodeId kNoNode = std::numeric_limits<NodeId>::max();

struct Node {
  enum class Kind : std::uint8_t { Element, Text };
  Kind kind = Kind::Element;
  bool html_namespace = true;
  bool last_element_child = false;
  NodeId parent = kNoNode;  // kNoNode for the children of the document itself
  NodeId end = 0;           // one past the last node of this node's subtree
  std::string name;         // element: tag name, lower case for HTML elements
  std::vector<std::string> classes;
  std::string text;         // text node: its characters
};

class Document {
 public:
  // Never fails: parse errors are repaired as a browser does. A leading byte-order mark
  // is dropped and noscript content stays text, as with scripting enabled.
  static Document parse(std::string_view html);

  std::size_t size() const { return nodes_.size(); }
  const Node& node(NodeId id) const { return nodes_[id]; }
  bool is_element(NodeId id) const { return nodes_[id].kind == Node::Kind::Element; }
  // Class names compare ASCII case-insensitively in quirks mode.
  bool quirks_mode() const { return quirks_; }

  // The text nodes below `id` (or the text node itself), concatenated in document order.
  std::string text(NodeId id) const;

 private:
  std::vector<Node> nodes_;
  bool quirks_ = false;
};

}  // namespace platform::html
