// Builds a Document with gumbo. Two things gumbo 0.10 lacks are added here: the scripting
// flag (noscript content as raw text) and an iterative release of the tree (gumbo's own
// destroy recurses once per nesting level).
#include <gumbo.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/html/document.h"
#include "platform/html/utf8.h"

namespace platform::html {

namespace {

// Every block gumbo allocates is linked here; the whole tree is released with the arena
// instead of through gumbo_destroy_output.
class GumboArena {
 public:
  GumboArena() = default;
  GumboArena(const GumboArena&) = delete;
  GumboArena& operator=(const GumboArena&) = delete;
  ~GumboArena() {
    while (head_ != nullptr) {
      Block* next = head_->next;
      std::free(head_);
      head_ = next;
    }
  }

  static void* allocate(void* self, size_t size) { return static_cast<GumboArena*>(self)->allocate(size); }
  static void deallocate(void* self, void* ptr) { static_cast<GumboArena*>(self)->deallocate(ptr); }

 private:
  struct alignas(std::max_align_t) Block {
    Block* prev;
    Block* next;
  };

  void* allocate(size_t size) {
    auto* block = static_cast<Block*>(std::malloc(sizeof(Block) + size));
    if (block == nullptr) std::abort();  // gumbo has no way to report a failed allocation
    block->prev = nullptr;
    block->next = head_;
    if (head_ != nullptr) head_->prev = block;
    head_ = block;
    return block + 1;
  }

  void deallocate(void* ptr) {
    if (ptr == nullptr) return;
    Block* block = static_cast<Block*>(ptr) - 1;
    if (block->prev != nullptr) block->prev->next = block->next; else head_ = block->next;
    if (block->next != nullptr) block->next->prev = block->prev;
    std::free(block);
  }

  Block* head_ = nullptr;
};

// One gumbo parse of `source`, owning the tree until it goes out of scope.
class GumboParse {
 public:
  explicit GumboParse(std::string_view source) {
    GumboOptions options = kGumboDefaultOptions;
    options.allocator = &GumboArena::allocate;
    options.deallocator = &GumboArena::deallocate;
    options.userdata = &arena_;
    output_ = gumbo_parse_with_options(&options, source.data(), source.size());
  }
  const GumboNode* document() const { return output_->document; }

 private:
  GumboArena arena_;  // declared first: outlives output_
  GumboOutput* output_ = nullptr;
};

// Calls visit(node) for every node below `root` in document order; template contents are
// not children of the template in the DOM and are passed over.
template <class Visit>
void walk(const GumboNode* root, Visit&& visit) {
  struct Frame {
    const GumboNode* node;
    unsigned next_child;
  };
  std::vector<Frame> stack{{root, 0}};
  while (!stack.empty()) {
    Frame& top = stack.back();
    const GumboVector* children = top.node->type == GUMBO_NODE_DOCUMENT  ? &top.node->v.document.children
                                  : top.node->type == GUMBO_NODE_ELEMENT ? &top.node->v.element.children
                                                                         : nullptr;
    if (children == nullptr || top.next_child >= children->length) {
      stack.pop_back();
      continue;
    }
    const auto* child = static_cast<const GumboNode*>(children->data[top.next_child++]);
    if (visit(child, stack.size())) stack.push_back({child, 0});
  }
}

bool ascii_ci_prefix(std::string_view text, std::size_t at, std::string_view prefix) {
  if (at + prefix.size() > text.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    char c = text[at + i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != prefix[i]) return false;
  }
  return true;
}

std::size_t tag_offset(std::string_view source, const GumboElement& el) {
  return static_cast<std::size_t>(el.original_tag.data - source.data());
}

// A noscript element that the scripting flag turns into raw text: the byte ranges of its
// start tag, its content and its end tag (end_tag == npos when the text runs to the end).
struct RawNoscript {
  std::size_t start_tag;
  std::size_t content;
  std::size_t content_end;
  std::size_t end_tag;
};

// The first noscript start tag at or after `from` that the tree holds as an HTML element.
std::optional<RawNoscript> first_noscript(const GumboParse& parse, std::string_view source, std::size_t from) {
  std::optional<std::size_t> best;
  std::size_t best_len = 0;
  walk(parse.document(), [&](const GumboNode* n, std::size_t) {
    if (n->type != GUMBO_NODE_ELEMENT) return false;
    const GumboElement& el = n->v.element;
    if (el.tag == GUMBO_TAG_NOSCRIPT && el.tag_namespace == GUMBO_NAMESPACE_HTML && el.original_tag.length > 0) {
      const std::size_t at = tag_offset(source, el);
      if (at >= from && (!best || at < *best) && ascii_ci_prefix(source, at, "<noscript")) {
        best = at;
        best_len = el.original_tag.length;
      }
    }
    return true;
  });
  if (!best) return std::nullopt;
  RawNoscript raw{*best, *best + best_len, source.size(), std::string::npos};
  // Raw text ends at the first "</noscript" followed by whitespace, '/' or '>'.
  for (std::size_t at = source.find("</", raw.content); at != std::string::npos; at = source.find("</", at + 1)) {
    const std::size_t after = at + 10;
    if (ascii_ci_prefix(source, at + 2, "noscript") && after < source.size() &&
        std::strchr("\t\n\f\r />", source[after]) != nullptr && source[after] != '\0') {
      raw.content_end = at;
      raw.end_tag = at;
      break;
    }
  }
  return raw;
}

// Raw text as the tokenizer delivers it: newlines normalised, NUL and malformed UTF-8
// replaced by U+FFFD.
std::string decode_raw_text(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) {
    if (raw[i] == '\r') {
      out.push_back('\n');
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else if (raw[i] == '\0') {
      out += "\xEF\xBF\xBD";
    } else {
      out.push_back(raw[i]);
    }
  }
  return to_valid_utf8(out);
}

std::string element_name(const GumboElement& el) {
  if (el.tag != GUMBO_TAG_UNKNOWN) {
    std::string name = gumbo_normalized_tagname(el.tag);
    if (el.tag_namespace == GUMBO_NAMESPACE_SVG && el.original_tag.length > 0) {
      GumboStringPiece piece = el.original_tag;
      gumbo_tag_from_original_text(&piece);
      if (const char* svg = gumbo_normalize_svg_tagname(&piece)) name = svg;
    }
    return name;
  }
  GumboStringPiece piece = el.original_tag;
  gumbo_tag_from_original_text(&piece);
  std::string name(piece.data ? piece.data : "", piece.data ? piece.length : 0);
  if (el.tag_namespace == GUMBO_NAMESPACE_SVG) {
    if (const char* svg = gumbo_normalize_svg_tagname(&piece)) return svg;
  }
  if (el.tag_namespace != GUMBO_NAMESPACE_SVG) {
    for (char& c : name) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
  }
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

Document convert(const GumboParse& parse, std::string_view source, std::string_view original,
                 const std::vector<RawNoscript>& noscripts) {
  Document doc;
  auto& nodes = doc.mutable_nodes();
  std::size_t count = 0;
  walk(parse.document(), [&](const GumboNode*, std::size_t) { return ++count != 0; });
  nodes.reserve(count);
  doc.set_quirks_mode(parse.document()->v.document.doc_type_quirks_mode == GUMBO_DOCTYPE_QUIRKS);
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
        text.text = to_valid_utf8(n->v.text.text);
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
        return n->type == GUMBO_NODE_ELEMENT;
      }
      default:
        return false;
    }
  });
  close_to_depth(1);
  mark_last_element_children(nodes);
  return doc;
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
    if (!raw) return convert(parse, source, html, noscripts);
    if (noscripts.empty()) rewritten.assign(html);
    rewritten.replace(raw->start_tag + 1, 8, "noframes");
    std::fill(rewritten.begin() + static_cast<std::ptrdiff_t>(raw->content),
              rewritten.begin() + static_cast<std::ptrdiff_t>(raw->content_end), 'x');
    if (raw->end_tag != std::string::npos) rewritten.replace(raw->end_tag + 2, 8, "noframes");
    noscripts.push_back(*raw);
  }
}

}  // namespace platform::html
