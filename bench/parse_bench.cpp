// Invoice page parse time as a ratio to a bare gumbo parse of the same page, or to the parse
// of another page of the same size, both timed in the same loop so that machine load
// affects them alike.
#include <gumbo.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "app/portal/page_parser.h"
#include "platform/html/document.h"

namespace {

std::string read_fixture(const char* name) {
  std::ifstream in(std::string(VORLANE_SOURCE_DIR) + "/tests/fixtures/pages/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class Noscript { Keep, Drop };

// The portal's page as served: the fixture invoice inside the site's chrome (style sheet
// links, navigation, scripts) with `items` line items, with and without the fixture's one
// noscript element.
std::string portal_page(int items, Noscript noscript) {
  std::string rows;
  for (int i = 0; i < items; ++i) {
    const std::string n = std::to_string(i + 1);
    rows += "<tr><td>Item " + n + " description</td><td>" + n + "0.00</td><td>A</td><td>0.00</td><td>" + n +
            "</td><td>EA</td><td>0.00</td><td>" + n + "0.00</td></tr>\n";
  }
  std::string page = read_fixture("complete_invoice.html");
  if (noscript == Noscript::Drop) {
    const auto start = page.find("<noscript>");
    page.erase(start, page.find("</noscript>") + 11 - start);
  }
  page.replace(page.find("<tbody>") + 7, 0, rows);
  std::string chrome = "<link rel=\"stylesheet\" href=\"/css/bootstrap.min.css\">\n<style>";
  for (int i = 0; i < 80; ++i) chrome += ".c" + std::to_string(i) + "{margin:0 auto;padding:4px 8px;color:#333}";
  chrome += "</style>\n";
  page.replace(page.find("</head>"), 0, chrome);
  std::string nav = "<nav class=\"navbar navbar-expand-lg\"><ul class=\"navbar-nav\">";
  for (int i = 0; i < 12; ++i)
    nav += "<li class=\"nav-item\"><a class=\"nav-link\" href=\"/p" + std::to_string(i) + "\">Link</a></li>";
  nav += "</ul></nav>\n";
  page.replace(page.find("<div class=\"container\">"), 0, nav);
  std::string scripts;
  for (int i = 0; i < 4; ++i)
    scripts += "<script src=\"/js/app" + std::to_string(i) + ".js\"></script><script>var x=1<2;</script>\n";
  page.replace(page.find("</body>"), 0, scripts);
  return page;
}

void bare_gumbo_parse(const std::string& page) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  benchmark::DoNotOptimize(out);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

// Times `baseline` and `measured` in the same loop, so that machine load affects both
// alike, and reports their mean times and the ratio measured / baseline.
template <class Baseline, class Measured>
void time_against(benchmark::State& state, std::size_t page_bytes, const char* baseline_name, Baseline&& baseline,
                  const char* measured_name, Measured&& measured) {
  using Clock = std::chrono::steady_clock;
  Clock::duration base{}, own{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    baseline();
    const auto t1 = Clock::now();
    measured();
    const auto t2 = Clock::now();
    base += t1 - t0;
    own += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(page_bytes);
  state.counters[baseline_name] = std::chrono::duration<double, std::micro>(base).count() / n;
  state.counters[measured_name] = std::chrono::duration<double, std::micro>(own).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(own).count() / std::chrono::duration<double>(base).count();
}

void parse(const std::string& page) {
  auto invoice = vorlane::parse_invoice_html(page, "https://portal.zra.org.zm/v");
  benchmark::DoNotOptimize(invoice);
}

void BM_ParseVsBareGumbo(benchmark::State& state, const std::string& page) {
  time_against(
      state, page.size(), "gumbo_us", [&] { bare_gumbo_parse(page); }, "parse_us", [&] { parse(page); });
}

// Two pages of the same size: `page` against `baseline`.
void BM_PageVsPage(benchmark::State& state, const std::string& page, const std::string& baseline) {
  time_against(
      state, page.size(), "baseline_us", [&] { parse(baseline); }, "page_us", [&] { parse(page); });
}

void BM_BareGumbo(benchmark::State& state, const std::string& page) {
  for (auto _ : state) bare_gumbo_parse(page);
}

void BM_DocumentOnly(benchmark::State& state, const std::string& page) {
  for (auto _ : state) {
    auto doc = platform::html::Document::parse(page);
    benchmark::DoNotOptimize(doc);
  }
}

void BM_ParseInvoiceHtml(benchmark::State& state, const std::string& page) {
  for (auto _ : state) parse(page);
}

// `blocks` paragraphs, each followed by a noscript block, or by a fieldset of the same
// size (markup parsed as usual) when `element` is "fieldset".
std::string page_with_blocks(int blocks, const std::string& element) {
  std::string body;
  for (int i = 0; i < blocks; ++i) {
    const std::string n = std::to_string(i);
    body += "<p>Note " + n + "</p><" + element + "><img src=\"/pixel.gif?n=" + n +
            "\" alt=\"\"><p>Enable scripts</p></" + element + ">\n";
  }
  std::string page = portal_page(30, Noscript::Keep);
  page.replace(page.find("</body>"), 0, body);
  return page;
}

// `depth` nested strong elements (closed again) and nothing else: no label is found, so
// every query runs over the whole nest. `text` stands at the start of every level.
std::string page_with_nesting(int depth, const std::string& text = "") {
  std::string page;
  page.reserve(static_cast<std::size_t>(depth) * (17 + text.size()) + 1);
  for (int i = 0; i < depth; ++i) page += "<strong>" + text;
  page += "x";
  for (int i = 0; i < depth; ++i) page += "</strong>";
  return page;
}

const std::string kFixturePage = read_fixture("complete_invoice.html");
const std::string kPortalPage = portal_page(30, Noscript::Keep);
const std::string kPortalPageNoNoscript = portal_page(30, Noscript::Drop);

BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, fixture_page, kFixturePage);
BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, portal_page_30_items, kPortalPage);
BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, portal_page_30_items_no_noscript, kPortalPageNoNoscript);
const std::string kNoscriptBlocks = page_with_blocks(2000, "noscript");
const std::string kFieldsetBlocks = page_with_blocks(2000, "fieldset");
BENCHMARK_CAPTURE(BM_PageVsPage, noscript_2000_vs_fieldset_2000, kNoscriptBlocks, kFieldsetBlocks)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, noscript_2000, kNoscriptBlocks)->Unit(benchmark::kMillisecond);
const std::string kNestedStrong = page_with_nesting(100000);
BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, nested_strong_100000, kNestedStrong)->Unit(benchmark::kMillisecond);
const std::string kNestedStrongText = page_with_nesting(100000, " a");
BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, nested_strong_with_text_100000, kNestedStrongText)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_BareGumbo, portal_page_30_items, kPortalPage);
BENCHMARK_CAPTURE(BM_DocumentOnly, portal_page_30_items, kPortalPage);
BENCHMARK_CAPTURE(BM_ParseInvoiceHtml, portal_page_30_items, kPortalPage);

}  // namespace

BENCHMARK_MAIN();
