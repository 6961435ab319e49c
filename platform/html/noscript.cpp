// Noscript elements as raw text in one gumbo parse: the rewrite of the page, the review of
// the tree against the predictions, and their correction.
#include "platform/html/noscript.h"

#include <algorithm>

#include "platform/text/utf8.h"

namespace platform::html {

namespace {

constexpr std::size_t npos = std::string_view::npos;

std::string_view stand_in_name(RawTextTag as) { return as == RawTextTag::Noframes ? "noframes" : "noembed "; }
GumboTag stand_in_tag(RawTextTag as) { return as == RawTextTag::Noframes ? GUMBO_TAG_NOFRAMES : GUMBO_TAG_NOEMBED; }

// The page with each noscript renamed to its stand-in (both names have eight characters,
// noembed with a blank). Its content stays as it is: where the tree takes the stand-in
// as raw text it is text anyway, and where the tree ignores the start tag (a select, a
// frameset, foreign content) the markup inside goes on as it would after an ignored
// noscript, so one wrong prediction does not mislead the rest of the parse. Only a
// content holding the stand-in's own end tag, which would end the raw text early, is
// overwritten.
std::string rewrite(std::string_view html, const std::vector<RawNoscript>& noscripts) {
  std::string out(html);
  for (const RawNoscript& raw : noscripts) {
    const std::string_view name = stand_in_name(raw.as);
    out.replace(raw.start_tag + 1, name.size(), name);
    const std::string_view content = html.substr(raw.content, raw.content_end - raw.content);
    const std::string_view bare = raw.as == RawTextTag::Noframes ? "noframes" : "noembed";
    if (raw_text_end(content, 0, bare) < content.size()) {
      std::fill(out.begin() + static_cast<std::ptrdiff_t>(raw.content),
                out.begin() + static_cast<std::ptrdiff_t>(raw.content_end), 'x');
    }
    if (raw.content_end < out.size()) out.replace(raw.content_end + 2, name.size(), name);
  }
  return out;
}

std::size_t count_noscript_tags(std::string_view html) {
  std::size_t count = 0;
  for (std::size_t at = html.find('<'); at != npos; at = html.find('<', at + 1)) {
    if (equal_ascii_ci(html, at + 1, "noscript")) ++count;
  }
  return count;
}

enum class Fix { Add, Restore, Retarget };

struct Correction {
  std::size_t at;  // the start tag's '<'
  Fix fix;
  std::size_t content;  // Add: just after the start tag
};

const GumboElement* parent_element(const GumboNode* node) {
  const GumboNode* parent = node->parent;
  return parent != nullptr && parent->type == GUMBO_NODE_ELEMENT ? &parent->v.element : nullptr;
}

// The offset of the </head> that closed the head, or npos when none did.
std::size_t explicit_head_end(const GumboNode* document, std::string_view source) {
  for (unsigned i = 0; i < document->v.document.children.length; ++i) {
    const auto* html = static_cast<const GumboNode*>(document->v.document.children.data[i]);
    if (html->type != GUMBO_NODE_ELEMENT) continue;
    for (unsigned k = 0; k < html->v.element.children.length; ++k) {
      const auto* head = static_cast<const GumboNode*>(html->v.element.children.data[k]);
      if (head->type == GUMBO_NODE_ELEMENT && head->v.element.tag == GUMBO_TAG_HEAD) {
        const GumboStringPiece& end = head->v.element.original_end_tag;
        return end.length > 0 ? static_cast<std::size_t>(end.data - source.data()) : npos;
      }
    }
  }
  return npos;
}

// A stand-in that the tree put where a noscript would not have gone, and the fix.
std::optional<Fix> misplaced(const GumboNode* node, const RawNoscript& raw, std::size_t head_end) {
  const GumboElement* parent = parent_element(node);
  const GumboTag parent_tag = parent != nullptr ? parent->tag : GUMBO_TAG_UNKNOWN;
  const bool after_head_end = head_end != npos && head_end < raw.start_tag;
  if (raw.as == RawTextTag::Noframes) {
    // Framesets take noframes as raw text but ignore noscript.
    if (parent_tag == GUMBO_TAG_FRAMESET || parent_tag == GUMBO_TAG_HTML) return Fix::Restore;
    // After </head> noframes goes back into the head; a noscript opens the body.
    if (parent_tag == GUMBO_TAG_HEAD && after_head_end) return Fix::Retarget;
    return std::nullopt;
  }
  // Inside the head noembed closes it and opens the body; a noscript stays in the head.
  const bool opened_body =
      parent_tag == GUMBO_TAG_BODY && parent->original_tag.length == 0 && node->index_within_parent == 0;
  if (opened_body && !after_head_end) return Fix::Retarget;
  return std::nullopt;
}

// The end of an element's start tag in the source. Its beginning is less reliable: after
// markup that yields no token ("</>") gumbo counts that markup into the next tag.
std::size_t tag_end(std::string_view source, const GumboElement& el) {
  return static_cast<std::size_t>(el.original_tag.data - source.data()) + el.original_tag.length;
}

// The noscript start tag inside what gumbo read as one, or npos.
std::size_t noscript_tag_start(std::string_view source, const GumboElement& el) {
  const std::size_t begin = static_cast<std::size_t>(el.original_tag.data - source.data());
  for (std::size_t at = begin; at < tag_end(source, el); ++at) {
    if (source[at] == '<' && equal_ascii_ci(source, at + 1, "noscript")) return at;
  }
  return npos;
}

// The prediction whose start tag ends at `content`, or null.
const RawNoscript* find_by_content(const std::vector<RawNoscript>& noscripts, std::size_t content) {
  auto it = std::lower_bound(noscripts.begin(), noscripts.end(), content,
                             [](const RawNoscript& r, std::size_t offset) { return r.content < offset; });
  return it != noscripts.end() && it->content == content ? &*it : nullptr;
}

// Every place where the tree disagrees with the predictions, ordered by offset.
std::vector<Correction> review(const GumboNode* document, std::string_view source,
                               const std::vector<RawNoscript>& noscripts) {
  std::vector<Correction> out;
  std::vector<bool> seen(noscripts.size(), false);
  const std::size_t head_end = explicit_head_end(document, source);
  // Template contents count here: the tokenizer runs through them like any other markup.
  walk(document, [&](const GumboNode* n, std::size_t) {
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return false;
    const GumboElement& el = n->v.element;
    if (el.tag_namespace != GUMBO_NAMESPACE_HTML || el.original_tag.length == 0) return true;
    if (el.tag == GUMBO_TAG_NOSCRIPT) {
      if (const std::size_t at = noscript_tag_start(source, el); at != npos) {
        out.push_back({at, Fix::Add, tag_end(source, el)});
      }
      return true;
    }
    const RawNoscript* raw = find_by_content(noscripts, tag_end(source, el));
    if (raw == nullptr || el.tag != stand_in_tag(raw->as)) return true;
    seen[static_cast<std::size_t>(raw - noscripts.data())] = true;
    if (auto fix = misplaced(n, *raw, head_end)) out.push_back({raw->start_tag, *fix, 0});
    return false;
  });
  for (std::size_t i = 0; i < noscripts.size(); ++i) {
    if (!seen[i]) out.push_back({noscripts[i].start_tag, Fix::Restore, 0});
  }
  std::sort(out.begin(), out.end(), [](const Correction& a, const Correction& b) { return a.at < b.at; });
  return out;
}

// The predictions with every correction applied (both lists are ordered by offset); a
// noscript that now starts inside an earlier one's raw text is no element and is dropped.
std::vector<RawNoscript> corrected(std::string_view html, const std::vector<RawNoscript>& noscripts,
                                   const std::vector<Correction>& fixes) {
  std::vector<RawNoscript> next;
  next.reserve(noscripts.size() + fixes.size());
  auto keep = [&](const RawNoscript& r) {
    if (next.empty() || r.start_tag >= next.back().content_end) next.push_back(r);
  };
  std::size_t i = 0;
  for (const Correction& c : fixes) {
    while (i < noscripts.size() && noscripts[i].start_tag < c.at) keep(noscripts[i++]);
    const bool predicted = i < noscripts.size() && noscripts[i].start_tag == c.at;
    if (c.fix == Fix::Add) {
      keep({c.at, c.content, raw_text_end(html, c.content, "noscript"), RawTextTag::Noframes});
    } else if (c.fix == Fix::Retarget && predicted) {
      RawNoscript flipped = noscripts[i];
      flipped.as = flipped.as == RawTextTag::Noframes ? RawTextTag::Noembed : RawTextTag::Noframes;
      keep(flipped);
    }
    if (predicted) ++i;  // Restore drops it
  }
  while (i < noscripts.size()) keep(noscripts[i++]);
  return next;
}

}  // namespace

ScriptingParse::ScriptingParse(std::string_view html) : html_(html), noscripts_(predict_noscripts(html)) {
  // Each pass settles at least the first disagreement, and a start tag can be corrected
  // at most three ways; the bound only guards against the unforeseen.
  const std::size_t max_passes = 3 * count_noscript_tags(html) + 2;
  for (;;) {
    parse_.reset();
    rewritten_ = noscripts_.empty() ? std::string() : rewrite(html_, noscripts_);
    source_ = noscripts_.empty() ? html_ : std::string_view(rewritten_);
    parse_.emplace(source_);
    ++passes_;
    const auto fixes = review(parse_->document(), source_, noscripts_);
    if (fixes.empty() || static_cast<std::size_t>(passes_) >= max_passes) return;
    noscripts_ = corrected(html_, noscripts_, fixes);
  }
}

const RawNoscript* ScriptingParse::noscript_of(const GumboElement& el) const {
  if (el.original_tag.length == 0 || el.tag_namespace != GUMBO_NAMESPACE_HTML) return nullptr;
  const RawNoscript* raw = find_by_content(noscripts_, tag_end(source_, el));
  return raw != nullptr && el.tag == stand_in_tag(raw->as) ? raw : nullptr;
}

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
  return platform::text::decode_utf8_lossy(out);
}

}  // namespace platform::html
