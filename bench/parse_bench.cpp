// Invoice page parse time as a ratio to a bare gumbo parse of the same page, both timed
// in the same loop so that machine load affects them alike.
#include <gumbo.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <string>

#include <benchmark/benchmark.h>

#include "platform/html/document.h"
#include "src/utils/parser.h"

namespace {

std::string read_fixture(const char* name) {
  std::ifstream in(std::string(VORLANE_SOURCE_DIR) + "/tests/fixtures/pages/" + name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

enum class Noscript { Keep, Drop };

// The portal's page as served: the fixture invoice inside the site's chrome (style sheet
// links, navigation, scripts) with `items` line items. A noscript element costs one more
// gumbo parse, so the page is measured with and without the fixture's one.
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
  for (int i = 0; i < 12; ++i) nav += "<li class=\"nav-item\"><a class=\"nav-link\" href=\"/p" + std::to_string(i) + "\">Link</a></li>";
  nav += "</ul></nav>\n";
  page.replace(page.find("<div class=\"container\">"), 0, nav);
  std::string scripts;
  for (int i = 0; i < 4; ++i) scripts += "<script src=\"/js/app" + std::to_string(i) + ".js\"></script><script>var x=1<2;</script>\n";
  page.replace(page.find("</body>"), 0, scripts);
  return page;
}

void bare_gumbo_parse(const std::string& page) {
  GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
  benchmark::DoNotOptimize(out);
  gumbo_destroy_output(&kGumboDefaultOptions, out);
}

void BM_ParseVsBareGumbo(benchmark::State& state, const std::string& page) {
  using Clock = std::chrono::steady_clock;
  Clock::duration gumbo{}, parse{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bare_gumbo_parse(page);
    const auto t1 = Clock::now();
    auto invoice = vorlane::parse_invoice_html(page, "https://portal.zra.org.zm/v");
    benchmark::DoNotOptimize(invoice);
    const auto t2 = Clock::now();
    gumbo += t1 - t0;
    parse += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(page.size());
  state.counters["gumbo_us"] = std::chrono::duration<double, std::micro>(gumbo).count() / n;
  state.counters["parse_us"] = std::chrono::duration<double, std::micro>(parse).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(parse).count() / std::chrono::duration<double>(gumbo).count();
}

void BM_BareGumbo(benchmark::State& state, const std::string& page) {
  for (auto _ : state) bare_gumbo_parse(page);
}

void BM_DocumentOnly(benchmark::State& state, const std::string& page) {
  for (auto _ : state) benchmark::DoNotOptimize(platform::html::Document::parse(page));
}

void BM_ParseInvoiceHtml(benchmark::State& state, const std::string& page) {
  for (auto _ : state) benchmark::DoNotOptimize(vorlane::parse_invoice_html(page, "u"));
}

const std::string kFixturePage = read_fixture("complete_invoice.html");
const std::string kPortalPage = portal_page(30, Noscript::Keep);
const std::string kPortalPageNoNoscript = portal_page(30, Noscript::Drop);

BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, fixture_page, kFixturePage);
BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, portal_page_30_items, kPortalPage);
BENCHMARK_CAPTURE(BM_ParseVsBareGumbo, portal_page_30_items_no_noscript, kPortalPageNoNoscript);
BENCHMARK_CAPTURE(BM_BareGumbo, portal_page_30_items, kPortalPage);
BENCHMARK_CAPTURE(BM_DocumentOnly, portal_page_30_items, kPortalPage);
BENCHMARK_CAPTURE(BM_ParseInvoiceHtml, portal_page_30_items, kPortalPage);

}  // namespace

BENCHMARK_MAIN();
