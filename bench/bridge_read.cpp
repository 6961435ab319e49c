// The bridge's reader of message text against plain nlohmann::json::parse of the same text,
// on messages of many small arrays: time, and the peak of heap bytes in use while each
// reads, counted by this program's own operator new. Reports both ratios.
#include <benchmark/benchmark.h>

#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <string>

#include <nlohmann/json.hpp>

#include "shell/bridge_message_reader.h"

namespace {

// Heap bytes in use and their peak since the last reset (malloc's usable sizes).
std::atomic<std::size_t> g_in_use{0};
std::atomic<std::size_t> g_peak{0};

void count_in(void* p) {
  if (p == nullptr) return;
  const std::size_t now = g_in_use.fetch_add(malloc_usable_size(p)) + malloc_usable_size(p);
  std::size_t peak = g_peak.load();
  while (now > peak && !g_peak.compare_exchange_weak(peak, now)) {
  }
}

void count_out(void* p) {
  if (p != nullptr) g_in_use.fetch_sub(malloc_usable_size(p));
}

}  // namespace

// These replace the library's own pair, so malloc and free do match here.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) throw std::bad_alloc();
  count_in(p);
  return p;
}
void operator delete(void* p) noexcept {
  count_out(p);
  std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
  count_out(p);
  std::free(p);
}

namespace {

// {"cmd":"c","args":{"k0":[..],...}}: every array a member of args (read into bytes), or
// {"cmd":"c","args":{},"other":[[..],...]}: arrays outside args (read back as numbers).
enum class Where { InArgs, OutsideArgs };

std::string message(int arrays, Where where) {
  std::string text = where == Where::InArgs ? R"({"cmd":"c","args":{)" : R"({"cmd":"c","args":{},"other":[)";
  for (int i = 0; i < arrays; ++i) {
    if (i > 0) text += ',';
    if (where == Where::InArgs) text += "\"k" + std::to_string(i) + "\":";
    text += '[' + std::to_string(i % 256) + ',' + std::to_string((i * 7) % 256) + ',' + std::to_string(i % 10) + ']';
  }
  text += where == Where::InArgs ? "}}" : "]}";
  return text;
}

struct Cost {
  double seconds = 0;
  std::size_t peak_bytes = 0;
};

template <typename Read>
Cost cost_of(const Read& read) {
  const std::size_t before = g_in_use.load();
  g_peak.store(before);
  const auto t0 = std::chrono::steady_clock::now();
  {
    auto tree = read();
    benchmark::DoNotOptimize(tree);
  }
  const auto t1 = std::chrono::steady_clock::now();
  return {std::chrono::duration<double>(t1 - t0).count(), g_peak.load() - before};
}

void BM_ManySmallArrays(benchmark::State& state, Where where) {
  const std::string text = message(static_cast<int>(state.range(0)), where);
  Cost plain, ours;
  for (auto _ : state) {
    const Cost p = cost_of([&] { return nlohmann::json::parse(text); });
    const Cost o = cost_of([&] { return shell::read_message_tree(text); });
    plain.seconds += p.seconds;
    ours.seconds += o.seconds;
    plain.peak_bytes = std::max(plain.peak_bytes, p.peak_bytes);
    ours.peak_bytes = std::max(ours.peak_bytes, o.peak_bytes);
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["message_MB"] = double(text.size()) / 1e6;
  state.counters["nlohmann_ms"] = plain.seconds / n * 1e3;
  state.counters["reader_ms"] = ours.seconds / n * 1e3;
  state.counters["nlohmann_peak_MB"] = double(plain.peak_bytes) / 1e6;
  state.counters["reader_peak_MB"] = double(ours.peak_bytes) / 1e6;
  state.counters["time_ratio"] = ours.seconds / plain.seconds;
  state.counters["memory_ratio"] = double(ours.peak_bytes) / double(plain.peak_bytes);
}
BENCHMARK_CAPTURE(BM_ManySmallArrays, in_args, Where::InArgs)->Arg(100000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_ManySmallArrays, outside_args, Where::OutsideArgs)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
