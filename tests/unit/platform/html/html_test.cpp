// The HTML document layer: tree construction quirks that the parser relies on, element
// text, and the selector matcher's semantics.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <pthread.h>

#include "platform/html/document.h"
#include "platform/html/noscript.h"
#include "platform/html/selector.h"

namespace platform::html {
namespace {

Selector compiled(std::string_view text) {
  auto s = Selector::compile(text);
  EXPECT_TRUE(s.ok()) << text;
  return s.ok() ? std::move(s).value() : Selector{};
}

// The element texts of a whole-document query, in result order.
std::vector<std::string> texts(const Document& doc, std::string_view selector) {
  std::vector<std::string> out;
  for (NodeId id : select(doc, compiled(selector))) out.emplace_back(doc.text(id));
  return out;
}

// Every page here is within the nesting limit.
Document parse_page(std::string_view html) {
  auto doc = Document::parse(html);
  EXPECT_TRUE(doc.ok()) << html;
  return doc.ok() ? std::move(doc).value() : Document{};
}

using Texts = std::vector<std::string>;
using namespace std::string_literals;

// The tree below [first, end) as name(children...) with texts in quotes.
std::string outline(const Document& doc, NodeId first, NodeId end) {
  std::string out;
  for (NodeId id = first; id < end; id = doc.node(id).end) {
    if (!out.empty()) out += ' ';
    if (doc.is_element(id)) {
      out += doc.node(id).name + "(" + outline(doc, id + 1, doc.node(id).end) + ")";
    } else {
      out += "'" + std::string(doc.text(id)) + "'";
    }
  }
  return out;
}

std::string outline(std::string_view html) {
  const auto doc = parse_page(html);
  return outline(doc, 0, static_cast<NodeId>(doc.size()));
}

TEST(HtmlDocument, ElementTextJoinsTextNodesInOrder) {
  const auto doc = parse_page("<p>TPIN:<br>111 <b>x</b><!-- c -->&nbsp;y</p><svg><![CDATA[z]]></svg>");
  EXPECT_EQ(texts(doc, "p"), Texts{"TPIN:111 x\xC2\xA0y"});
  EXPECT_EQ(texts(doc, "svg"), Texts{"z"});
}

TEST(HtmlDocument, DropsLeadingByteOrderMarkAndHandlesEmptyText) {
  const auto doc = parse_page("\xEF\xBB\xBF<p>a</p>");
  EXPECT_EQ(texts(doc, "p"), Texts{"a"});
  EXPECT_EQ(texts(doc, "body"), Texts{"a"});
  const auto empty = parse_page("");
  EXPECT_EQ(texts(empty, "p"), Texts{});
  EXPECT_EQ(texts(empty, "html").size(), 1u);
}

TEST(HtmlDocument, NoscriptContentIsTextAsWithScripting) {
  // With scripting off the inner p would be an element and would swallow the rest.
  const auto doc = parse_page(
      "<head><noscript><p>in head</p></noscript><title>t</title></head>"
      "<body><p>one</p><noscript><p>TPIN: 9</NOSCRIPT ><p>two &amp;</p><noscript>x</noscript y>"
      "<noscript>open <b>");
  EXPECT_EQ(texts(doc, "p"), (Texts{"one", "two &"}));
  EXPECT_EQ(texts(doc, "noscript"), (Texts{"<p>in head</p>", "<p>TPIN: 9", "x", "open <b>"}));
  EXPECT_EQ(texts(doc, "title"), Texts{"t"}) << "the head continues after its noscript";
  EXPECT_EQ(texts(doc, "b"), Texts{});

  // Markup inside noscript that would change the tokenizer stays text, also in templates.
  for (const char* html :
       {"<noscript><plaintext></noscript><p>a</p>", "<template><noscript><plaintext></noscript></template><p>a</p>"}) {
    EXPECT_EQ(texts(parse_page(html), "p"), Texts{"a"}) << html;
  }
}

// The trees a browser with scripting enabled builds (checked against Chromium), where the
// place of a noscript or the end of its text depends on more than the next end tag.
TEST(HtmlDocument, NoscriptInOddPlacesAsWithScripting) {
  struct Case {
    const char* html;
    const char* tree;
  };
  const Case cases[] = {
      // After an explicit </head> a noscript opens the body, while a link still goes to the head.
      {"<html><head></head><noscript><p>a</p></noscript><body><p>b</p>",
       "html(head() body(noscript('<p>a</p>') p('b')))"},
      {"<head></head> <link rel=x><noscript>b</noscript><p>c</p>", "html(head(link()) ' ' body(noscript('b') p('c')))"},
      {"<head><noscript><p>in head</p></noscript><title>t</title></head><p>x</p>",
       "html(head(noscript('<p>in head</p>') title('t')) body(p('x')))"},
      {"</><noscript>a</noscript>", "html(head(noscript('a')) body())"},
      // The text ends at the first end tag, even inside what looks like a comment or a value.
      {"<noscript><!-- </noscript> --><p>after</p>", "html(head(noscript('<!-- ') ' ') body('-->' p('after')))"},
      {"<noscript><p title=\"</noscript>\">x</p>", "html(head(noscript('<p title=\"')) body('\">x' p()))"},
      {"<noscript><noscript>inner</noscript>tail</noscript><p>z</p>",
       "html(head(noscript('<noscript>inner')) body('tail' p('z')))"},
      {"<noscript>a</noscript x=\"</noscript>\"><noscript/>b<p>c</p>",
       "html(head(noscript('a') noscript('b<p>c</p>')) body())"},
      {"<p>a<noscript>b</noscript", "html(head() body(p('a' noscript('b</noscript'))))"},
      {"<noscript>a</noframes>b</noscript><p>c</p>", "html(head(noscript('a</noframes>b')) body(p('c')))"},
      {"<head></head><noscript>a</noembed>b</noscript>", "html(head() body(noscript('a</noembed>b')))"},
      // No noscript where the tokenizer sees no tag.
      {"<!-- <noscript> --><p title=\"<noscript>\">a</p>", "html(head() body(p('a')))"},
      {"<script><!--<script></script><noscript>--></script><style><noscript></style><noscript>real</noscript>",
       "html(head(script('<!--<script></script><noscript>-->') style('<noscript>') noscript('real')) body())"},
      {"<textarea><noscript></textarea><title><noscript></title><xmp><noscript></xmp><noscript>n</noscript>",
       "html(head() body(textarea('<noscript>') title('<noscript>') xmp('<noscript>') noscript('n')))"},
      // Foreign content: an SVG noscript is an SVG element; integration points are HTML again.
      {"<svg><noscript><p>a</p></noscript></svg><p>b</p>", "html(head() body(svg(noscript()) p('a') p('b')))"},
      {"<svg><foreignObject><noscript><b>a</b></noscript></foreignObject></svg><math><mi><noscript><b>c</b>",
       "html(head() body(svg(foreignObject(noscript('<b>a</b>'))) math(mi(noscript('<b>c</b>')))))"},
      // Framesets and (in gumbo's rules) selects ignore the tag; tables foster-parent it.
      {"<frameset><noscript>a</noscript><frame></frameset><noframes>z</noframes>",
       "html(head() frameset(frame()) noframes('z'))"},
      {"<select><noscript><p>a</p></noscript></select><p>b</p>", "html(head() body(select('a') p('b')))"},
      {"<table><noscript><tr><td>1</td></tr></noscript><tr><td>2</td></tr></table>",
       "html(head() body(noscript('<tr><td>1</td></tr>') table(tbody(tr(td('2'))))))"},
      {"<b><noscript>x</noscript><p>y</b>z", "html(head() body(b(noscript('x')) p(b('y') 'z')))"},
  };
  for (const auto& c : cases) EXPECT_EQ(outline(c.html), c.tree) << c.html;
}

// One gumbo parse however many noscript elements a page holds; a page whose noscript
// placement only the tree can tell takes one more.
TEST(HtmlDocument, NoscriptElementsCostNoExtraParse) {
  std::string page = "<html><head><noscript><link rel=x></noscript></head>\n<noscript><p>a</p></noscript><body>";
  for (int i = 0; i < 300; ++i) page += "<p>" + std::to_string(i) + "</p><noscript><img src=x></noscript>\n";
  EXPECT_EQ(ScriptingParse(page).passes(), 1);
  const auto doc = parse_page(page);
  EXPECT_EQ(texts(doc, "noscript").size(), 302u);
  EXPECT_EQ(texts(doc, "body noscript").size(), 301u) << "the one after </head> opens the body";
  EXPECT_EQ(texts(doc, "p").size(), 300u);

  EXPECT_EQ(ScriptingParse("<svg><noscript><p>a</p></noscript></svg>" + page).passes(), 2);

  // Predictions that the tree overturns, each changing what follows: still one more parse.
  // (The SVG noscript is an empty SVG element: the p leaves the SVG.)
  struct Chain {
    std::string block;
    Texts noscripts;
  };
  for (const auto& c : {Chain{"<select><noscript><select></noscript><noscript>x</noscript>", {"x"}},
                        Chain{"<svg><noscript><p></noscript><noscript>x</noscript>", {"", "x"}}}) {
    std::string chain;
    Texts expected;
    for (int i = 0; i < 100; ++i) {
      chain += c.block;
      expected.insert(expected.end(), c.noscripts.begin(), c.noscripts.end());
    }
    EXPECT_EQ(ScriptingParse(chain).passes(), 2) << c.block;
    EXPECT_EQ(texts(parse_page(chain), "noscript"), expected) << c.block;
  }
}

TEST(HtmlDocument, TextsAreAlwaysWellFormedUtf8) {
  const auto doc =
      parse_page("<title>a<\xBB\xFF</title><p>b\xC3</p><noscript>c\r\nd\re\xE2\x80\0\xF0\x9F\x98\x80</noscript>"s);
  EXPECT_EQ(texts(doc, "title"), Texts{"a<\uFFFD\uFFFD"});
  EXPECT_EQ(texts(doc, "p"), Texts{"b\uFFFD"});
  EXPECT_EQ(texts(doc, "noscript"), Texts{"c\nd\ne\uFFFD\uFFFD\U0001F600"});
}

TEST(HtmlDocument, RowsWrittenInATableGetATbodyAndTemplatesHideTheirContent) {
  const auto doc = parse_page(
      "<table class=t><thead><tr><td>h</td></tr></thead><tr><td>1</td></tr></table>"
      "<template><p>hidden</p></template>");
  EXPECT_EQ(texts(doc, "table tbody tr"), Texts{"1"});
  EXPECT_EQ(texts(doc, "p"), Texts{});
}

// gumbo_destroy_output overflows a 64 KiB stack at this depth; our build and release must not.
TEST(HtmlDocument, DeepNestingNeedsNoRecursion) {
  struct Job {
    std::string html;
    Texts found;
  } job;
  for (int i = 0; i < 1500; ++i) job.html += "<div><span>";
  job.html += "<p class=deep>x</p>";
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstacksize(&attr, 64 * 1024);
  pthread_t thread;
  auto run = [](void* arg) -> void* {
    auto* j = static_cast<Job*>(arg);
    const auto doc = parse_page(j->html);
    j->found = texts(doc, "div span .deep");
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, run, &job), 0);
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_EQ(job.found, Texts{"x"});
}

std::string repeated(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// The nesting is decided from the tags alone, before any tree is built: pages whose tags
// would nest elements past the limit are refused, long runs of siblings are not.
TEST(HtmlDocument, NestingPastTheLimitIsRefused) {
  constexpr std::size_t kLimit = 40;
  struct Case {
    std::string html;
    bool refused;
  };
  const std::vector<Case> cases = {
      {repeated("<div>", 36), false},
      {repeated("<div>", 41), true},
      {repeated("<b><i>", 30), true},
      // Closed, void, or closed by their next sibling: no nesting.
      {repeated("<div>a</div>", 200) + repeated("<p>a", 200) + repeated("<li>a", 200), false},
      {"<table>" + repeated("<tr><td>a<td>b", 200) + repeated("<br><img><input>", 200), false},
      {repeated("<div><span>x</div>", 200), false},
      {"<svg>" + repeated("<path d=\"M0\"/>", 200) + "</svg>", false},
      // Text that only looks like tags.
      {"<script>" + repeated("'<div>'+", 200) + "</script><title>" + repeated("<b>", 200) + "</title>", false},
      {"<!--" + repeated("<div>", 200) + "-->" + repeated("<p title='<div>'>", 200), false},
      // An unquoted value ending in a slash closes no tag, in SVG either.
      {"<svg>" + repeated("<g a=/>", 41), true},
      // Inside SVG a title is an element like any other, and its content markup.
      {"<svg><title>" + repeated("<div>", 41), true},
      // HTML elements leave SVG content, and a self-closing HTML tag still opens its element.
      {"<svg><font color=red/>" + repeated("<font/>", 41), true},
      {"<math><mi>" + repeated("<div/>", 41), true},
      // Where tree construction ignores a tag, or a tag closes nothing, the elements stay.
      {repeated("<rb>", 41), true},
      {"<select><style></select>" + repeated("<div>", 41), true},
      {"<frameset><style>" + repeated("<frameset>", 41), true},
      {"<math><title><noscript>" + repeated("<i><u>", 21), true},
      {repeated("<b><div>x</b>", 41), true},
      {"<p><marquee>" + repeated("<span></p>", 41), true},
      // Formatting elements left open in cells end with the cell; in paragraphs they open
      // again once, and stay open.
      {"<table>" + repeated("<tr><td><b>x</td>", 200) + "</table>" + repeated("<p><i>x</p>", 200), false},
  };
  for (const auto& c : cases) {
    const auto doc = Document::parse(c.html, {.depth = kLimit});
    ASSERT_EQ(!doc.ok(), c.refused) << c.html;
    if (c.refused) {
      EXPECT_EQ(doc.error(), "the page's elements nest deeper than the limit of 40 levels");
    }
  }
  // The levels of all elements together are bounded by the page's size: many nests of
  // their own depth each cost as much as one deep one.
  const NestingLimits per_byte{.depth = 10'000, .levels_per_byte = 2, .levels_floor = 0};
  EXPECT_TRUE(Document::parse(repeated("<div><span>x</span></div>", 200), per_byte).ok());
  const auto nests = Document::parse(repeated(repeated("<div>", 60) + repeated("</div>", 60), 10), per_byte);
  ASSERT_FALSE(nests.ok());
  EXPECT_EQ(nests.error(), "the page's elements nest deeper in all than the limit of 2 levels per byte of the page");
  // Formatting elements closed by the end of a paragraph open again in every later one:
  // a few tags build many elements.
  std::string formatting = "<p>";
  for (int i = 0; i < 30; ++i) formatting += "<b id=" + std::to_string(i) + ">";
  formatting += "</p>" + repeated("<p>x</p>", 100);
  EXPECT_EQ(texts(parse_page(formatting), "b").size(), 30u * 101u);
  const auto reopened = Document::parse(formatting, per_byte);
  ASSERT_FALSE(reopened.ok());
  EXPECT_EQ(reopened.error(), nests.error());
}

TEST(HtmlSelector, MatchesInDocumentOrderEachElementOnce) {
  const auto doc = parse_page(
      "<!DOCTYPE html><div class='a b'><p>1</p><strong>2</strong><p><strong>3</strong></p></div>"
      "<div class=a><h3>4</h3></div><div class=\"b\tA\"><h3>5</h3></div>");
  struct Case {
    const char* selector;
    Texts expected;
  };
  const Case cases[] = {
      {"p, strong", {"1", "2", "3", "3"}},  // the paragraph, then the strong inside it
      {"strong, p", {"1", "2", "3", "3"}},
      {".a.b p", {"1", "3"}},
      {".b.a strong", {"2", "3"}},
      {"div.a h3", {"4"}},
      {".a h3", {"4"}},
      {".A h3", {"5"}},
      {".b h3", {"5"}},
      {"div p strong", {"3"}},
      {"div   strong", {"2", "3"}},
      {"DIV.a > p", {}},
      {"P:last-child", {"3"}},
      {"div :last-child", {"3", "3", "4", "5"}},
      {"* h3", {"4", "5"}},
  };
  for (const auto& c : cases) {
    auto s = Selector::compile(c.selector);
    if (std::string_view(c.selector).find('>') != std::string_view::npos) {
      EXPECT_FALSE(s.ok()) << "child combinator is not supported";
      continue;
    }
    ASSERT_TRUE(s.ok()) << c.selector;
    Texts got;
    for (NodeId id : select(doc, *s)) got.emplace_back(doc.text(id));
    EXPECT_EQ(got, c.expected) << c.selector;
  }
}

TEST(HtmlSelector, TypeSelectorsFoldCaseOnlyForHtmlElements) {
  const auto doc = parse_page("<My-Tag>a</My-Tag><P>b</P><svg><foreignObject>c</foreignObject></svg>");
  EXPECT_EQ(texts(doc, "my-tag"), Texts{"a"});
  EXPECT_EQ(texts(doc, "MY-TAG"), Texts{"a"});
  EXPECT_EQ(texts(doc, "p"), Texts{"b"});
  EXPECT_EQ(texts(doc, "svg foreignObject"), Texts{"c"});
  EXPECT_EQ(texts(doc, "foreignobject"), Texts{});
}

TEST(HtmlSelector, LastChildIgnoresTextAndSeesTrailingElements) {
  const auto doc =
      parse_page("<div class=h5><p>a</p><p>b</p> tail text </div><div class=h5><p>c</p><span></span></div>");
  EXPECT_EQ(texts(doc, ".h5 p:last-child"), Texts{"b"});
}

TEST(HtmlSelector, BelowAnElementExcludesItAndSeesAncestorsOutside) {
  const auto doc = parse_page("<table><tr><td>1<table><tr><td>2</td></tr></table></td></tr></table>");
  const auto rows = select(doc, compiled("tr"));
  ASSERT_EQ(rows.size(), 2u);
  Texts cells;
  for (NodeId id : select_below(doc, rows[0], compiled("td"))) cells.emplace_back(doc.text(id));
  EXPECT_EQ(cells, (Texts{"12", "2"}));
  EXPECT_TRUE(select_below(doc, rows[1], compiled("tr")).empty());
  EXPECT_EQ(select_below(doc, rows[1], compiled("table td")).size(), 1u);
}

TEST(HtmlSelector, QuirksModeFoldsClassCase) {
  const auto standards = parse_page("<!DOCTYPE html><p class=Total>1</p>");
  const auto quirks = parse_page("<p class=Total>1</p>");
  EXPECT_EQ(select(standards, compiled(".total")).size(), 0u);
  EXPECT_EQ(select(quirks, compiled(".total")).size(), 1u);
}

TEST(HtmlSelector, RejectsWhatItCannotMatch) {
  for (const char* bad : {"", " ", "p >", "a + b", "p:first-child", ".", "p,", "[x]", "#id"}) {
    EXPECT_FALSE(Selector::compile(bad).ok()) << '"' << bad << '"';
  }
}

}  // namespace
}  // namespace platform::html
