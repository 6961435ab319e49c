// The invoice parse on pages built to be costly: elements nested past what a browser
// builds, timed against a flat page of the same size in the same loop; and nested tables
// whose cells repeat all the text below them, each parsed in a child process of its own
// whose peak resident memory is the figure (its address space capped, so that a parse
// without bounds fails there instead of taking the machine).
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "app/portal/page_parser.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string repeated(std::string_view piece, std::size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// `depth` divs inside one another, closed again; and as many empty divs side by side
// (the same bytes).
std::string deep_divs(std::size_t depth) { return repeated("<div>", depth) + repeated("</div>", depth); }
std::string flat_divs(std::size_t count) { return repeated("<div></div>", count); }

// A line-item table at every level, each cell opening the next table: every row's cells
// hold the text of all the levels below. `text` bytes of text per level.
std::string nested_tables(std::size_t depth, std::size_t text) {
  const std::string level = "<table class=\"table-bordered\"><tbody><tr><td>" + std::string(text, 'x') + " ";
  return repeated(level, depth);
}
// The same bytes as flat tables: one line of text per table, closed again.
std::string flat_tables(std::size_t count, std::size_t text) {
  const std::string level = "<table class=\"table-bordered\"><tbody><tr><td>" + std::string(text, 'x') + " ";
  const std::string closing = "</td></tr></tbody></table>";
  return repeated(level + closing, count);
}

bool parse(const std::string& page) {
  auto invoice = vorlane::parse_invoice_html(page, "https://portal.zra.org.zm/v");
  benchmark::DoNotOptimize(invoice);
  return invoice.ok();
}

// `deep` against `flat`, in one loop so that machine load affects both alike.
void time_against_flat(benchmark::State& state, const std::string& deep, const std::string& flat) {
  Clock::duration flat_time{}, deep_time{};
  bool deep_ok = false;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    parse(flat);
    const auto t1 = Clock::now();
    deep_ok = parse(deep);
    const auto t2 = Clock::now();
    flat_time += t1 - t0;
    deep_time += t2 - t1;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["page_bytes"] = static_cast<double>(deep.size());
  state.counters["flat_ms"] = std::chrono::duration<double, std::milli>(flat_time).count() / n;
  state.counters["deep_ms"] = std::chrono::duration<double, std::milli>(deep_time).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(deep_time) / std::chrono::duration<double>(flat_time);
  state.counters["deep_parsed"] = deep_ok ? 1 : 0;
}

void BM_DeepAgainstFlat(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  time_against_flat(state, deep_divs(depth), flat_divs(depth));
}

// The deepest nest that the bounds admit on a page of 1.1 MB, the rest of the page flat.
void BM_DeepestAdmittedAgainstFlat(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  std::string deep = deep_divs(depth);
  deep += flat_divs((1'100'000 - deep.size()) / 11);
  time_against_flat(state, deep, flat_divs(deep.size() / 11));
}

// What a child process reports of its one parse.
struct ChildParse {
  double peak_mib = 0;
  double ms = 0;
  int outcome = 0;  // 0 parsed, 1 failed with a text, 2 out of memory
};

constexpr rlim_t kAddressSpaceCap = 3ull << 30;

ChildParse parse_in_child(const std::string& page) {
  int out[2];
  if (pipe(out) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(out[0]);
    const rlimit cap{kAddressSpaceCap, kAddressSpaceCap};
    setrlimit(RLIMIT_AS, &cap);
    ChildParse report;
    const auto t0 = Clock::now();
    try {
      report.outcome = parse(page) ? 0 : 1;
    } catch (const std::bad_alloc&) {
      report.outcome = 2;
    }
    report.ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
    if (write(out[1], &report, sizeof report) != sizeof report) _exit(1);
    _exit(0);
  }
  close(out[1]);
  ChildParse report;
  const bool read_all = read(out[0], &report, sizeof report) == sizeof report;
  close(out[0]);
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  if (!read_all) report.outcome = 3;  // the child died
  report.peak_mib = static_cast<double>(usage.ru_maxrss) / 1024.0;
  return report;
}

// Peak memory of the nested tables against flat tables of the same size, each in a child.
void BM_NestedTablesPeakMemory(benchmark::State& state) {
  const auto depth = static_cast<std::size_t>(state.range(0));
  const auto text = static_cast<std::size_t>(state.range(1));
  const std::string nested = nested_tables(depth, text);
  const std::string flat = flat_tables(depth, text);
  ChildParse nested_parse, flat_parse;
  for (auto _ : state) {
    flat_parse = parse_in_child(flat);
    nested_parse = parse_in_child(nested);
  }
  state.counters["page_bytes"] = static_cast<double>(nested.size());
  state.counters["flat_peak_MiB"] = flat_parse.peak_mib;
  state.counters["nested_peak_MiB"] = nested_parse.peak_mib;
  state.counters["ratio"] = nested_parse.peak_mib / flat_parse.peak_mib;
  state.counters["nested_ms"] = nested_parse.ms;
  state.counters["outcome"] = nested_parse.outcome;
}

// The pages: 100,000 levels of divs (1.1 MB); then smaller nests that a parse
// without a depth bound still answers.
BENCHMARK(BM_DeepAgainstFlat)
    ->Arg(100'000)
    ->Arg(50'000)
    ->Arg(20'000)
    ->Arg(9'000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);
BENCHMARK(BM_DeepestAdmittedAgainstFlat)->Arg(5'900)->Unit(benchmark::kMillisecond)->Iterations(1);
// Tables nested 20,000 deep with 72 bytes of each level (1.44 MB, the page), and
// 2,400 deep (just inside the depth bound) with 600 bytes of text each (1.5 MB).
BENCHMARK(BM_NestedTablesPeakMemory)
    ->Args({20'000, 25})
    ->Args({2'400, 600})
    ->Args({1'000, 600})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
