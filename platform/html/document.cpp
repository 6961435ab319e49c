// Element text over the flat node array.
#include "platform/html/document.h"

namespace platform::html {

std::string Document::text(NodeId id) const {
  const Node& n = nodes_[id];
  if (n.kind == Node::Kind::Text) return n.text;
  std::string out;
  for (NodeId i = id + 1; i < n.end; ++i) {
    if (nodes_[i].kind == Node::Kind::Text) out += nodes_[i].text;
  }
  return out;
}

}  // namespace platform::html
