// Builds a Document from gumbo's tree: a flat pre-order copy with tag names, classes and
// well-formed text, noscript content kept as raw text.
#include <gumbo.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/html/document.h"
#include "platform/html/gumbo_tree.h"
#include "platform/html/noscript.h"
#include "platform/text/utf8.h"

namespace platform::html {

namespace {

// The tokenizer lower-cases every tag name; SVG then restores the camel case of its own.
std::string element_name(const GumboElement& el) {
  // gumbo_tag_from_original_text narrows the piece from the whole start tag to its name, keeping
  // the source case that the SVG lookup needs.
  GumboStringPiece piece = el.original_tag;
  if (piece.length > 0) gumbo_tag_from_original_text(&piece);
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG && piece.length > 0) {
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
  }
  // Known tags take gumbo's normalized name. An unknown one keeps its source name with only A-Z
  // lowered.
  if (el.tag != GUMBO_TAG_UNKNOWN) return gumbo_normalized_tagname(el.tag);
  std::string name(piece.data != nullptr ? piece.data : "", piece.length);
  for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  return name;
}

std::vector<std::string> class_list(const GumboElement& el) {
  std::vector<std::string> classes;
  const GumboAttribute* attr = gumbo_get_attribute(&el.attributes, "class");
  if (attr == nullptr) return classes;
  std::string_view value = attr->value;
  std::size_t i = 0;
  while (i < value.size()) {
    // The value is split on the five ASCII whitespace characters. Runs of them yield no empty
    // names and duplicates are kept, so " a  b a" gives a, b, a.
    const std::size_t start = value.find_first_not_of(" \t\n\f\r", i);
    if (start == std::string_view::npos) break;
    const std::size_t stop = std::min(value.find_first_of(" \t\n\f\r", start), value.size());
    classes.emplace_back(value.substr(start, stop - start));
    i = stop;
  }
  return classes;
}

void mark_last_element_children(std::vector<Node>& nodes) {
  for (NodeId id = 0; id < nodes.size(); ++id) {
    Node& n = nodes[id];
    if (n.kind != Node::Kind::Element) continue;
    const NodeId parent_end = n.parent == kNoNode ? static_cast<NodeId>(nodes.size()) : nodes[n.parent].end;
    // Siblings are skipped by jumping over each subtree through end, and text is passed over. For
    // children p, text, span, p meets span and is not last; span reaches its parent's end and is
    // last.
    NodeId sibling = n.end;
    while (sibling < parent_end && nodes[sibling].kind != Node::Kind::Element) sibling = nodes[sibling].end;
    n.last_element_child = sibling >= parent_end;
  }
}

}  // namespace

// The flat pre-order copy of gumbo's tree, with every text appended to the document's text.
class DocumentBuilder {
 public:
  DocumentBuilder(Document& doc, const ScriptingParse& parse) : doc_(doc), parse_(parse) {}

  void build() {
    std::size_t count = 0;
    // This callback always returns true, so every reachable node, template contents included, is
    // counted only to reserve room.
    walk(parse_.document(), [&](const GumboNode*, std::size_t) { return ++count != 0; });
    doc_.nodes_.reserve(count);
    walk(parse_.document(), [&](const GumboNode* n, std::size_t depth) { return visit(n, depth); });
    // This closes every still-open node so that its end is final, which mark_last_element_children
    // relies on.
    close_to_depth(1);
    mark_last_element_children(doc_.nodes_);
    doc_.quirks_ = parse_.document()->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
  }

 private:
  // Returns whether the node's children are to be visited.
  bool visit(const GumboNode* n, std::size_t depth) {
    // The walk's depth is 1 for the document's children. Popping until open_ holds depth - 1 nodes
    // ends each subtree the walk has left. Visiting at depth 2 with three open nodes closes two of
    // them.
    close_to_depth(depth);
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: add_text(platform::text::decode_utf8_lossy(n->v.text.text)); return false;
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = n->v.element;
        Node element;
        element.html_namespace = el.tag_namespace == GUMBO_NAMESPACE_HTML;
        element.name = element_name(el);
        element.classes = class_list(el);
        const RawNoscript* raw = parse_.noscript_of(el);
        if (raw != nullptr) element.name = "noscript";
        open_.push_back(add(std::move(element)));
        if (raw != nullptr) {
          if (raw->content_end > raw->content) add_text(decode_raw_text(parse_.content_of(*raw)));
          return false;
        }
        // Template contents are not children of the template in the DOM.
        return n->type == GUMBO_NODE_ELEMENT;
      }
      default: return false;
    }
  }

  NodeId add(Node node) {
    auto& nodes = doc_.nodes_;
    node.parent = open_.empty() ? kNoNode : open_.back();
    // end is first set as for a leaf. Text nodes keep it, while elements pushed on open_ get their
    // real end in close_to_depth.
    node.end = static_cast<NodeId>(nodes.size() + 1);
    // text_begin is the text length before this node's own text, so a subtree's span ends at the
    // next node's text_begin.
    node.text_begin = doc_.text_.size();
    nodes.push_back(std::move(node));
    return static_cast<NodeId>(nodes.size() - 1);
  }

  void add_text(std::string_view text) {
    Node node;
    node.kind = Node::Kind::Text;
    add(std::move(node));
    doc_.text_ += text;
  }

  // open_[d] is the node built for the gumbo node at walk depth d + 1.
  void close_to_depth(std::size_t depth) {
    while (open_.size() >= depth) {
      doc_.nodes_[open_.back()].end = static_cast<NodeId>(doc_.nodes_.size());
      open_.pop_back();
    }
  }

  Document& doc_;
  const ScriptingParse& parse_;
  std::vector<NodeId> open_;
};

core::Result<Document> Document::parse(std::string_view html, NestingLimits limits) {
  // The byte-order mark is dropped first, so the nesting check and the parse see the same bytes.
  if (html.substr(0, 3) == "\xEF\xBB\xBF") html.remove_prefix(3);
  switch (measure_nesting(html, limits)) {
    case Nesting::Fits: break;
    case Nesting::TooDeep:
      return core::err("the page's elements nest deeper than the limit of " + std::to_string(limits.depth) + " levels");
    case Nesting::TooDeepInAll:
      return core::err("the page's elements nest deeper in all than the limit of " +
                       std::to_string(limits.levels_per_byte) + " levels per byte of the page");
  }
  const ScriptingParse parse(html);
  Document doc;
  DocumentBuilder(doc, parse).build();
  return doc;
}

}  // namespace platform::html
