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
  GumboStringPiece piece = el.original_tag;
  if (piece.length > 0) gumbo_tag_from_original_text(&piece);
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG && piece.length > 0) {
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
  }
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
    NodeId sibling = n.end;
    while (sibling < parent_end && nodes[sibling].kind != Node::Kind::Element) sibling = nodes[sibling].end;
    n.last_element_child = sibling >= parent_end;
  }
}

// The flat pre-order node array of gumbo's tree.
std::vector<Node> convert(const GumboParse& parse, std::string_view source, std::string_view original,
                          const std::vector<RawNoscript>& noscripts) {
  std::vector<Node> nodes;
  std::size_t count = 0;
  walk(parse.document(), [&](const GumboNode*, std::size_t) { return ++count != 0; });
  nodes.reserve(count);
  // open[d] is the node built for the gumbo node at walk depth d + 1.
  std::vector<NodeId> open;
  auto close_to_depth = [&](std::size_t depth) {
    while (open.size() >= depth) {
      nodes[open.back()].end = static_cast<NodeId>(nodes.size());
      open.pop_back();
    }
  };
  auto add = [&](Node node) {
    node.parent = open.empty() ? kNoNode : open.back();
    node.end = static_cast<NodeId>(nodes.size() + 1);
    nodes.push_back(std::move(node));
    return static_cast<NodeId>(nodes.size() - 1);
  };
  walk(parse.document(), [&](const GumboNode* n, std::size_t depth) {
    close_to_depth(depth);
    switch (n->type) {
      case GUMBO_NODE_TEXT:
      case GUMBO_NODE_WHITESPACE:
      case GUMBO_NODE_CDATA: {
        Node text;
        text.kind = Node::Kind::Text;
        text.text = platform::text::decode_utf8_lossy(n->v.text.text);
        add(std::move(text));
        return false;
      }
      case GUMBO_NODE_ELEMENT:
      case GUMBO_NODE_TEMPLATE: {
        const GumboElement& el = n->v.element;
        Node element;
        element.html_namespace = el.tag_namespace == GUMBO_NAMESPACE_HTML;
        element.name = element_name(el);
        element.classes = class_list(el);
        const RawNoscript* raw = nullptr;
        if (el.tag == GUMBO_TAG_NOFRAMES && el.original_tag.length > 0) {
          const std::size_t at = tag_offset(source, el);
          auto it = std::find_if(noscripts.begin(), noscripts.end(),
                                 [&](const RawNoscript& r) { return r.start_tag == at; });
          if (it != noscripts.end()) raw = &*it;
        }
        open.push_back(add(std::move(element)));
        if (raw != nullptr) {
          nodes[open.back()].name = "noscript";
          if (raw->content_end > raw->content) {
            Node text;
            text.kind = Node::Kind::Text;
            text.text = decode_raw_text(original.substr(raw->content, raw->content_end - raw->content));
            add(std::move(text));
          }
          return false;
        }
        // Template contents are not children of the template in the DOM.
        return n->type == GUMBO_NODE_ELEMENT;
      }
      default:
        return false;
    }
  });
  close_to_depth(1);
  mark_last_element_children(nodes);
  return nodes;
}

}  // namespace

Document Document::parse(std::string_view html) {
  if (html.substr(0, 3) == "\xEF\xBB\xBF") html.remove_prefix(3);
  // gumbo parses as with scripting disabled. Each noscript element is turned into a
  // noframes element over inert filler, which the tree construction handles as raw text
  // in the same places, then parsed again: up to that tag both parses agree.
  std::string rewritten;
  std::vector<RawNoscript> noscripts;
  for (;;) {
    const std::string_view source = noscripts.empty() ? html : std::string_view(rewritten);
    GumboParse parse(source);
    const std::size_t from = noscripts.empty() ? 0 : noscripts.back().content_end;
    auto raw = first_noscript(parse, source, from);
    if (!raw) {
      Document doc;
      doc.nodes_ = convert(parse, source, html, noscripts);
      doc.quirks_ = parse.document()->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS;
      return doc;
    }
    if (noscripts.empty()) rewritten.assign(html);
    rewrite_as_raw_text(rewritten, *raw);
    noscripts.push_back(*raw);
  }
}

}  // namespace platform::html
