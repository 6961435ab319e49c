// The tokenizer states that decide what is markup: tags with their attributes, comments,
// doctypes and the contents of script, style, title, textarea and the other raw-text
// elements. Hand-written: gumbo exposes no tokenizer of its own.
#include "platform/html/noscript_scan.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <unordered_map>

namespace platform::html {

namespace {

constexpr std::size_t npos = std::string_view::npos;

bool is_space(char c) { return c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == ' '; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// "</name" followed by whitespace, '/' or '>' at `at`.
bool is_end_tag_of(std::string_view html, std::size_t at, std::string_view name) {
  const std::size_t after = at + 2 + name.size();
  return after < html.size() && html.compare(at, 2, "</") == 0 && equal_ascii_ci(html, at + 2, name) &&
         (is_space(html[after]) || html[after] == '/' || html[after] == '>');
}

// Where the page stands for the tree construction, as far as tags tell: before the body,
// after an explicit </head> (still before the body), or in the body.
enum class Phase { Head, AfterHead, Body };

bool stays_before_body(std::string_view start_tag) {
  for (std::string_view name : {"html", "head", "base", "basefont", "bgsound", "link", "meta", "title", "noscript",
                                "noframes", "style", "script", "template"}) {
    if (start_tag == name) return true;
  }
  return false;
}

bool is_one_of(std::string_view name, std::initializer_list<std::string_view> names) {
  for (std::string_view n : names) {
    if (name == n) return true;
  }
  return false;
}

bool is_void(std::string_view name) {
  return is_one_of(name, {"area", "base", "basefont", "bgsound", "br", "col", "embed", "frame", "hr", "image", "img",
                          "input", "keygen", "link", "meta", "param", "source", "track", "wbr"});
}

// HTML elements that leave SVG or MathML content (font only with one of three attributes).
bool leaves_foreign_content(std::string_view name, std::string_view attribute_names) {
  if (name == "font") {
    for (std::string_view a : {" color ", " face ", " size "}) {
      if (attribute_names.find(a) != std::string_view::npos) return true;
    }
    return false;
  }
  return is_one_of(name,
                   {"b",     "big",   "blockquote", "body",   "br",   "center", "code",  "dd", "div",  "dl",   "dt",
                    "em",    "embed", "h1",         "h2",     "h3",   "h4",     "h5",    "h6", "head", "hr",   "i",
                    "img",   "li",    "listing",    "menu",   "meta", "nobr",   "ol",    "p",  "pre",  "ruby", "s",
                    "small", "span",  "strong",     "strike", "sub",  "sup",    "table", "tt", "u",    "ul",   "var"});
}

enum class Namespace : std::uint8_t { Html, Svg, MathMl };

// SVG and MathML elements whose children are HTML again.
bool is_integration_point(Namespace ns, std::string_view name, std::string_view encoding) {
  if (ns == Namespace::Svg) return is_one_of(name, {"foreignobject", "desc", "title"});
  if (name == "annotation-xml") {
    std::string lower(encoding);
    for (char& c : lower) c = (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    return lower == "text/html" || lower == "application/xhtml+xml";
  }
  return is_one_of(name, {"mi", "mo", "mn", "ms", "mtext"});
}

bool is_heading(std::string_view name) {
  return name.size() == 2 && name[0] == 'h' && name[1] >= '1' && name[1] <= '6';
}

// Whether the start tag `incoming` closes the current element `open`: the optional end
// tags of paragraphs, list items, options, table rows and cells. Only the current element
// is looked at, so the model closes no element that the tree keeps open.
bool closes(std::string_view incoming, std::string_view open) {
  if (open == "p") {
    return is_heading(incoming) ||
           is_one_of(incoming,
                     {"p",      "li",      "dd",      "dt",      "address", "article", "aside",    "blockquote",
                      "center", "details", "dialog",  "dir",     "div",     "dl",      "fieldset", "figcaption",
                      "figure", "footer",  "form",    "header",  "hgroup",  "main",    "menu",     "nav",
                      "ol",     "pre",     "listing", "section", "summary", "table",   "ul"});
  }
  if (is_heading(open)) return is_heading(incoming);
  if (incoming == "li") return open == "li";
  if (incoming == "dd" || incoming == "dt") return open == "dd" || open == "dt";
  if (incoming == "option") return open == "option";
  if (incoming == "optgroup") return open == "option" || open == "optgroup";
  if (incoming == "td" || incoming == "th") return open == "td" || open == "th";
  if (incoming == "tr") return is_one_of(open, {"td", "th", "tr"});
  if (is_one_of(incoming, {"thead", "tbody", "tfoot"})) {
    return is_one_of(open, {"td", "th", "tr", "thead", "tbody", "tfoot"});
  }
  if (is_one_of(incoming, {"rb", "rt", "rp", "rtc"})) return is_one_of(open, {"rb", "rt", "rp"});
  return false;
}

// Formatting elements: closed by the end of an element around them, they open again at
// the next text or tag, as often as that happens.
bool is_formatting(std::string_view name) {
  return is_one_of(name,
                   {"a", "b", "big", "code", "em", "font", "i", "nobr", "s", "small", "strike", "strong", "tt", "u"});
}

// Elements whose end forgets the formatting elements opened inside them.
bool is_formatting_marker(std::string_view name) {
  return is_one_of(name, {"applet", "caption", "marquee", "object", "td", "th", "template"});
}

// Elements that end tags of other names do not close past.
bool is_special(std::string_view name) {
  return is_one_of(
      name,
      {"address", "applet",    "area",   "article",  "aside",    "base",     "basefont", "bgsound",    "blockquote",
       "body",    "br",        "button", "caption",  "center",   "col",      "colgroup", "dd",         "details",
       "dialog",  "dir",       "div",    "dl",       "dt",       "embed",    "fieldset", "figcaption", "figure",
       "footer",  "form",      "frame",  "frameset", "head",     "header",   "hgroup",   "hr",         "html",
       "iframe",  "img",       "input",  "keygen",   "li",       "link",     "listing",  "main",       "marquee",
       "menu",    "meta",      "nav",    "noembed",  "noframes", "noscript", "object",   "ol",         "p",
       "param",   "plaintext", "pre",    "script",   "search",   "section",  "select",   "source",     "style",
       "summary", "table",     "tbody",  "td",       "template", "textarea", "tfoot",    "th",         "thead",
       "title",   "tr",        "track",  "ul",       "wbr",      "xmp"});
}

// Elements past which an end tag `closing` finds nothing to close.
bool is_scope_boundary(std::string_view name, std::string_view closing) {
  if (is_one_of(name, {"applet", "caption", "html", "table", "td", "th", "marquee", "object", "template"})) return true;
  if (closing == "p" && name == "button") return true;
  if (closing == "li" && (name == "ol" || name == "ul")) return true;
  return false;
}

enum class Mode { Noscripts, Nesting };

// How deep the tree's elements nest, as far as tags tell: a stack of open elements with
// the end tags and optional end tags that close them, and the formatting elements that
// open again. Tree construction can add a few levels (implied tbody and tr); the model
// never leaves out one that tags open.
class NestingModel {
 public:
  NestingModel(std::size_t depth_limit, std::uint64_t levels_limit)
      : depth_limit_(depth_limit), levels_limit_(levels_limit) {}

  bool in_foreign_content() const { return !open_.empty() && open_.back().foreign_children; }
  Nesting verdict() const {
    if (open_.size() > depth_limit_) return Nesting::TooDeep;
    if (levels_ > levels_limit_) return Nesting::TooDeepInAll;
    return Nesting::Fits;
  }

  // What a start tag is to the tokenizer: SVG or MathML, ignored by tree construction
  // (its content is markup then, never raw text), or HTML.
  enum class Markup { Foreign, Ignored, Html };

  // `attributes`: the start tag's text after its name, which tells formatting elements of
  // one name apart.
  // `attribute_names`: their names, each between blanks.
  Markup start(const std::string& name, std::string_view attributes, std::string_view attribute_names,
               std::string_view encoding, bool self_closing) {
    if (frameset_seen_) {
      // Framesets are modelled from above: every tag opens, nothing closes, and no
      // content is raw text.
      if (!is_void(name)) push(name, false);
      return Markup::Ignored;
    }
    if (in_foreign_content() && leaves_foreign_content(name, attribute_names)) {
      while (in_foreign_content()) pop();
    }
    if (in_foreign_content() || name == "svg" || name == "math") {
      const Namespace ns = name == "svg" ? Namespace::Svg : name == "math" ? Namespace::MathMl : open_.back().ns;
      const bool integration = is_integration_point(ns, name, encoding);
      if (!self_closing) {
        push(name, !integration);
        open_.back().ns = ns;
        open_.back().special = open_.back().boundary = integration;
      }
      return Markup::Foreign;
    }
    if (name == "frameset") {
      frameset_seen_ = true;
      push(name, false);
      return Markup::Ignored;
    }
    if (in_select() && !select_start(name)) return name == "script" ? Markup::Html : Markup::Ignored;
    // Outside a table its parts open nothing; html, head and body open once, at the root.
    if (is_one_of(name, {"html", "head", "body"}) ||
        (counts_["table"] == 0 &&
         is_one_of(name, {"caption", "col", "colgroup", "tbody", "td", "tfoot", "th", "thead", "tr"}))) {
      return Markup::Ignored;
    }
    const bool ruby = counts_["ruby"] > 0;
    while (!open_.empty() && closes(name, open_.back().name) && (ruby || !is_one_of(name, {"rb", "rt", "rp", "rtc"}))) {
      pop();
    }
    if (!opens_no_formatting(name)) reopen_formatting();
    if (is_void(name)) return Markup::Html;
    push(name, false);
    if (is_formatting(name)) open_.back().identity = name + '\0' + std::string(attributes);
    return Markup::Html;
  }

  void end(const std::string& name) {
    if (frameset_seen_) return;
    if (in_select() && !select_end(name)) return;
    auto it = counts_.find(name);
    if (it == counts_.end() || it->second == 0) {
      // The end tag of a closed formatting element keeps it from opening again.
      auto at = std::find_if(closed_formatting_.rbegin(), closed_formatting_.rend(),
                             [&](const std::string& identity) { return name_of(identity) == name; });
      if (at != closed_formatting_.rend()) closed_formatting_.erase(std::next(at).base());
      return;
    }
    // The element it closes, as tree construction finds it: not past a scope boundary, and
    // for other end tags than those of block and formatting elements not past a special one.
    const bool block = is_special(name) || is_heading(name);
    const bool formatting = is_formatting(name);
    std::size_t at = open_.size();
    bool special_between = false;
    while (at > 0) {
      --at;
      // Searched no further, so that end tags cost no more than a few steps each; an end tag
      // that finds nothing closes nothing.
      if (open_.size() - at > kEndTagReach) return;
      const Open& e = open_[at];
      if (e.name == name) break;
      if (e.boundary || (name == "p" && e.name == "button") || (name == "li" && (e.name == "ol" || e.name == "ul"))) {
        return;
      }
      if (e.special) {
        if (!block && !formatting) return;
        special_between = true;
      }
      if (at == 0) return;
    }
    if (formatting && special_between) {
      // The elements above it stay open (moved out of it); only the element itself ends.
      --counts_[open_[at].name];
      open_.erase(open_.begin() + static_cast<std::ptrdiff_t>(at));
      for (auto it = contexts_.rbegin(); it != contexts_.rend() && *it > at; ++it) --*it;
      return;
    }
    while (open_.size() > at + 1) pop();
    pop(true);
  }

  // Text opens the closed formatting elements again.
  void text() {
    if (!in_foreign_content()) reopen_formatting();
  }

 private:
  struct Open {
    std::string name;
    bool foreign_children;
    std::size_t formatting_mark;  // closed_formatting_ when it opened
    std::string identity;         // formatting elements: name and attributes
    Namespace ns = Namespace::Html;
    bool special = false;   // as end tags of other names see it
    bool boundary = false;  // a scope boundary for every end tag
  };

  // Inside a select (and no template opened within it) tree construction keeps options
  // and ignores nearly everything else.
  bool in_select() const { return !contexts_.empty() && open_[contexts_.back()].name == "select"; }
  bool table_below_select() const {
    auto it = counts_.find("table");
    return it != counts_.end() && it->second > 0;
  }
  void close_select() {
    while (open_.back().name != "select") pop();
    pop(true);
  }
  // A start tag inside a select: true when it is then handled as outside one (the select
  // closed first), false when it was handled here.
  bool select_start(const std::string& name) {
    if (name == "option" || name == "optgroup" || name == "hr") {
      while (open_.back().name == "option" || (name != "option" && open_.back().name == "optgroup")) pop();
      if (name != "hr") push(name, false);
      return false;
    }
    if (name == "template") {
      push(name, false);
      return false;
    }
    if (name == "select") {
      close_select();
      return false;
    }
    const bool table_part = is_one_of(name, {"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"});
    if (name == "input" || name == "keygen" || name == "textarea" || (table_part && table_below_select())) {
      close_select();
      return true;
    }
    return false;  // ignored
  }
  // An end tag inside a select: true when it is then handled as outside one.
  bool select_end(const std::string& name) {
    if (name == "option" || name == "optgroup") {
      if (name == "optgroup" && open_.back().name == "option" && open_.size() > 1 &&
          open_[open_.size() - 2].name == "optgroup") {
        pop();
      }
      if (open_.back().name == name) pop(true);
      return false;
    }
    if (name == "select") {
      close_select();
      return false;
    }
    const bool table_part = is_one_of(name, {"caption", "table", "tbody", "tfoot", "thead", "tr", "td", "th"});
    if (table_part && table_below_select() && counts_[name] > 0) {
      close_select();
      return true;
    }
    return name == "template";
  }

  static std::string_view name_of(std::string_view identity) { return identity.substr(0, identity.find('\0')); }

  // Block starts open no closed formatting element around them; their content will.
  static bool opens_no_formatting(std::string_view name) {
    return is_heading(name) ||
           is_one_of(name, {"address", "article", "aside",   "blockquote", "center",     "details", "dialog",
                            "dir",     "div",     "dl",      "fieldset",   "figcaption", "figure",  "footer",
                            "header",  "hgroup",  "main",    "menu",       "nav",        "ol",      "p",
                            "search",  "section", "summary", "ul",         "pre",        "listing", "form",
                            "li",      "dd",      "dt",      "table",      "hr",         "caption", "colgroup",
                            "col",     "tbody",   "thead",   "tfoot",      "tr",         "td",      "th"});
  }

  // Elements whose content tree construction treats in a way of its own.
  static bool is_context(const Open& e) { return e.name == "select" || e.name == "template" || e.foreign_children; }

  void push(const std::string& name, bool foreign_children) {
    open_.push_back({name, foreign_children, closed_formatting_.size(), {}});
    open_.back().special = is_special(name);
    open_.back().boundary = is_scope_boundary(name, {});
    if (is_context(open_.back())) contexts_.push_back(open_.size() - 1);
    ++counts_[name];
    levels_ += open_.size();
  }
  void pop(bool by_own_end = false) {
    Open& top = open_.back();
    --counts_[top.name];
    if (!top.identity.empty() && !by_own_end) close_formatting(std::move(top.identity));
    if (is_formatting_marker(top.name)) {
      closed_formatting_.resize(std::min(closed_formatting_.size(), top.formatting_mark));
    }
    if (!contexts_.empty() && contexts_.back() == open_.size() - 1) contexts_.pop_back();
    open_.pop_back();
  }
  // At most three alike (name and attributes) open again; an earlier fourth is forgotten.
  void close_formatting(std::string identity) {
    std::size_t alike = 0;
    for (auto it = closed_formatting_.rbegin(); it != closed_formatting_.rend(); ++it) {
      if (*it == identity && ++alike == 3) {
        closed_formatting_.erase(std::next(it).base());
        break;
      }
    }
    closed_formatting_.push_back(std::move(identity));
  }
  void reopen_formatting() {
    std::vector<std::string> identities = std::move(closed_formatting_);
    closed_formatting_.clear();
    for (std::string& identity : identities) {
      push(std::string(name_of(identity)), false);
      open_.back().identity = std::move(identity);
    }
  }

  std::size_t depth_limit_;
  // Tree construction looks through the open elements at many tags: its time grows with
  // the sum of the depths at which elements open, which this bounds.
  std::uint64_t levels_limit_;
  std::uint64_t levels_ = 0;
  std::vector<Open> open_;
  std::unordered_map<std::string, std::size_t> counts_;  // open elements by name
  std::vector<std::string> closed_formatting_;           // closed by the end of another
  bool frameset_seen_ = false;
  std::vector<std::size_t> contexts_;  // where the selects, templates and foreign elements stand
  static constexpr std::size_t kEndTagReach = 64;
};

class Scanner {
 public:
  Scanner(std::string_view s, Mode mode, NestingLimits limits)
      : s_(s), mode_(mode), nesting_(limits.depth, std::max(limits.levels_per_byte * s.size(), limits.levels_floor)) {}

  Nesting verdict() const { return nesting_.verdict(); }

  std::vector<RawNoscript> run() {
    std::size_t i = 0;
    while (i < s_.size() && nesting_.verdict() == Nesting::Fits) {
      const std::size_t lt = s_.find('<', i);
      text(i, lt == npos ? s_.size() : lt);
      if (lt == npos || lt + 1 >= s_.size()) break;
      i = markup(lt);
    }
    return std::move(found_);
  }

 private:
  // Character data between markup: anything but whitespace opens the body.
  void text(std::size_t from, std::size_t to) {
    if (mode_ == Mode::Nesting) {
      for (std::size_t i = from; i < to; ++i) {
        if (!is_space(s_[i])) {
          nesting_.text();
          break;
        }
      }
    }
    if (phase_ == Phase::Body || template_depth_ > 0) return;
    for (std::size_t i = from; i < to; ++i) {
      if (!is_space(s_[i])) {
        phase_ = Phase::Body;
        return;
      }
    }
  }

  // The markup at `lt` (a '<'); returns where the data state resumes.
  std::size_t markup(std::size_t lt) {
    const char next = s_[lt + 1];
    if (is_alpha(next)) return start_tag(lt);
    if (next == '!') return declaration(lt + 2);
    if (next == '?') return bogus_comment(lt + 1);
    if (next == '/') {
      if (lt + 2 >= s_.size()) return s_.size();
      if (s_[lt + 2] == '>') return lt + 3;
      if (!is_alpha(s_[lt + 2])) return bogus_comment(lt + 2);
      std::string name;
      bool self_closing = false;
      const std::size_t end = tag_end(lt + 2, name, self_closing);
      if (end == npos) return s_.size();
      end_tag(name);
      return end;
    }
    return lt + 1;  // a '<' that is text
  }

  std::size_t start_tag(std::size_t lt) {
    std::string name;
    bool self_closing = false;
    std::string attribute_names, encoding;
    const std::size_t end = tag_end(lt + 1, name, self_closing, attribute_names, encoding);
    if (end == npos) return s_.size();
    if (phase_ != Phase::Body && template_depth_ == 0 && !stays_before_body(name)) phase_ = Phase::Body;
    if (name == "template") ++template_depth_;
    // SVG and MathML have no raw-text elements: their tags are markup like any other.
    const std::size_t after_name = std::min(lt + 1 + name.size(), end);
    if (mode_ == Mode::Nesting && nesting_.start(name, s_.substr(after_name, end - after_name), attribute_names,
                                                 encoding, self_closing) != NestingModel::Markup::Html) {
      return end;
    }
    if (name == "plaintext") return s_.size();
    const bool raw_text =
        is_one_of(name, {"noscript", "script", "style", "xmp", "iframe", "noembed", "noframes", "title", "textarea"});
    if (!raw_text) return end;
    // Raw text holds no elements: the element closes where its text ends.
    if (mode_ == Mode::Nesting) nesting_.end(name);
    if (name == "noscript") return noscript(lt, end);
    if (name == "script") return after_end_tag(script_end(end));
    return after_end_tag(raw_text_end(s_, end, name));
  }

  void end_tag(const std::string& name) {
    if (mode_ == Mode::Nesting) nesting_.end(name);
    if (name == "template" && template_depth_ > 0) --template_depth_;
    if (phase_ == Phase::Body || template_depth_ > 0) return;
    if (name == "head" && phase_ == Phase::Head) phase_ = Phase::AfterHead;
    if (name == "body" || name == "html" || name == "br") phase_ = Phase::Body;
  }

  std::size_t noscript(std::size_t lt, std::size_t content) {
    RawNoscript raw;
    raw.start_tag = lt;
    raw.content = content;
    raw.content_end = raw_text_end(s_, content, "noscript");
    // After an explicit </head> a noscript opens the body, as noembed does there.
    if (phase_ == Phase::AfterHead && template_depth_ == 0) {
      raw.as = RawTextTag::Noembed;
      phase_ = Phase::Body;
    }
    found_.push_back(raw);
    return after_end_tag(raw.content_end);
  }

  // The end tag that closes raw text at `at` ("</name..."), read as a tag.
  std::size_t after_end_tag(std::size_t at) {
    if (at >= s_.size()) return s_.size();
    std::string name;
    bool self_closing = false;
    const std::size_t end = tag_end(at + 2, name, self_closing);
    return end == npos ? s_.size() : end;
  }

  // Reads a tag from the first character of its name through its attributes; returns the
  // offset after its '>', or npos when the page ends inside it (the tag is then dropped).
  // `self_closing`: it ended with "/>".
  std::size_t tag_end(std::size_t at, std::string& name, bool& self_closing) {
    std::string names, encoding;
    return tag_end(at, name, self_closing, names, encoding);
  }
  // `attribute_names`: the tag's attribute names in lower case, each between blanks;
  // `encoding`: the value of its encoding attribute.
  std::size_t tag_end(std::size_t at, std::string& name, bool& self_closing, std::string& attribute_names,
                      std::string& encoding) {
    attribute_names = " ";
    const auto value_of_encoding = [&] { return attribute_names.ends_with(" encoding "); };
    std::size_t i = at;
    while (i < s_.size() && !is_space(s_[i]) && s_[i] != '/' && s_[i] != '>') name += ascii_lower(s_[i++]);
    enum class State { BeforeName, Name, AfterName, BeforeValue, Unquoted, AfterQuoted, SelfClosing };
    State state = State::BeforeName;
    while (i < s_.size()) {
      const char c = s_[i];
      switch (state) {
        case State::BeforeName:
          if (c == '/' || c == '>') {
            state = State::AfterName;
          } else {
            if (!is_space(c)) {
              state = State::Name;
              attribute_names += ascii_lower(c);
            }
            ++i;
          }
          break;
        case State::Name:
          if (is_space(c) || c == '/' || c == '>') {
            state = State::AfterName;
            attribute_names += ' ';
          } else {
            if (c == '=') {
              state = State::BeforeValue;
              attribute_names += ' ';
            } else {
              attribute_names += ascii_lower(c);
            }
            ++i;
          }
          break;
        case State::AfterName:
          if (c == '>') return i + 1;
          state = c == '/' ? State::SelfClosing : c == '=' ? State::BeforeValue : is_space(c) ? state : State::Name;
          if (state == State::Name) attribute_names += ascii_lower(c);
          ++i;
          break;
        case State::BeforeValue:
          if (c == '>') return i + 1;
          if (c == '"' || c == '\'') {
            const std::size_t close = s_.find(c, i + 1);
            if (close == npos) return npos;
            if (value_of_encoding()) encoding = s_.substr(i + 1, close - i - 1);
            i = close + 1;
            state = State::AfterQuoted;
          } else if (is_space(c)) {
            ++i;
          } else {
            state = State::Unquoted;
            if (value_of_encoding()) encoding.clear();
          }
          break;
        case State::Unquoted:
          if (c == '>') return i + 1;
          if (is_space(c)) {
            state = State::BeforeName;
          } else if (value_of_encoding()) {
            encoding += c;
          }
          ++i;
          break;
        case State::AfterQuoted:
          if (c == '>') return i + 1;
          if (is_space(c) || c == '/') {
            state = c == '/' ? State::SelfClosing : State::BeforeName;
            ++i;
          } else {
            state = State::BeforeName;
          }
          break;
        case State::SelfClosing:
          if (c == '>') {
            self_closing = true;
            return i + 1;
          }
          state = State::BeforeName;
          break;
      }
    }
    return npos;
  }

  // "<!" seen; `at` is the character after it.
  std::size_t declaration(std::size_t at) {
    if (s_.substr(at, 2) == "--") return comment_end(at + 2);
    return bogus_comment(at);
  }

  // A bogus comment (and a doctype) ends at the first '>'.
  std::size_t bogus_comment(std::size_t at) {
    const std::size_t gt = s_.find('>', at);
    return gt == npos ? s_.size() : gt + 1;
  }

  // A comment whose text starts at `body`: "<!-->" and "<!--->" end at once; otherwise the
  // first "-->" or "--!>" ends it.
  std::size_t comment_end(std::size_t body) {
    if (s_.substr(body, 1) == ">") return body + 1;
    if (s_.substr(body, 2) == "->") return body + 2;
    const std::size_t plain = s_.find("-->", body);
    const std::size_t bang = s_.find("--!>", body);
    if (plain == npos && bang == npos) return s_.size();
    return plain <= bang ? plain + 3 : bang + 4;
  }

  // Script data with its escaped ("<!--") and double-escaped ("<!--<script>") states;
  // returns the "</" of the end tag that closes it, or the end of the page.
  std::size_t script_end(std::size_t from) {
    enum class Mode { Data, Escaped, DoubleEscaped } mode = Mode::Data;
    int dashes = 0;
    std::size_t i = from;
    while (i < s_.size()) {
      const char c = s_[i];
      if (mode == Mode::Data) {
        if (is_end_tag_of(s_, i, "script")) return i;
        if (c == '<' && s_.substr(i + 1, 3) == "!--") {
          mode = Mode::Escaped;
          dashes = 2;
          i += 4;
          continue;
        }
        ++i;
        continue;
      }
      if (c == '-') {
        ++dashes;
        ++i;
        continue;
      }
      if (c == '>' && dashes >= 2) {
        mode = Mode::Data;
      } else if (c == '<') {
        const bool slash = s_.substr(i + 1, 1) == "/";
        if (mode == Mode::Escaped && is_end_tag_of(s_, i, "script")) return i;
        const std::size_t word = i + (slash ? 2 : 1);
        if (mode == Mode::Escaped ? !slash : slash) {
          std::size_t k = word;
          while (k < s_.size() && is_alpha(s_[k])) ++k;
          if (k < s_.size() && k - word == 6 && equal_ascii_ci(s_, word, "script") &&
              (is_space(s_[k]) || s_[k] == '/' || s_[k] == '>')) {
            mode = mode == Mode::Escaped ? Mode::DoubleEscaped : Mode::Escaped;
          }
          dashes = 0;
          i = k;
          continue;
        }
      }
      dashes = 0;
      ++i;
    }
    return s_.size();
  }

  std::string_view s_;
  Mode mode_;
  NestingModel nesting_;
  std::vector<RawNoscript> found_;
  Phase phase_ = Phase::Head;
  int template_depth_ = 0;
};

}  // namespace

bool equal_ascii_ci(std::string_view text, std::size_t at, std::string_view lower) {
  if (at > text.size() || text.size() - at < lower.size()) return false;
  for (std::size_t i = 0; i < lower.size(); ++i) {
    if (ascii_lower(text[at + i]) != lower[i]) return false;
  }
  return true;
}

std::size_t raw_text_end(std::string_view html, std::size_t from, std::string_view name) {
  for (std::size_t at = html.find("</", from); at != npos; at = html.find("</", at + 1)) {
    if (is_end_tag_of(html, at, name)) return at;
  }
  return html.size();
}

std::vector<RawNoscript> predict_noscripts(std::string_view html) { return Scanner(html, Mode::Noscripts, {}).run(); }

Nesting measure_nesting(std::string_view html, NestingLimits limits) {
  Scanner scanner(html, Mode::Nesting, limits);
  (void)scanner.run();
  return scanner.verdict();
}

}  // namespace platform::html
