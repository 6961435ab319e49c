// decode_qr on crops crowded with finder patterns (sheets of invoice codes, tiles of
// finder-like squares) against decode_qr on a photo-like crop of the same size, both timed
// side by side in the calling thread's CPU time: "vs_photo" is the crowded crop's time over
// the photo's, "read" is 1 when a sheet gave one of its links (a tile: when it gave "No QR
// code found").
#include <benchmark/benchmark.h>

#include <ctime>
#include <functional>
#include <string>

#include "app/commands/qr_ladder.h"
#include "bench/screen_pictures.h"
#include "tests/integration/screen_fixtures.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using Answer = core::Result<std::string, vorlane::AppError>;

double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

Answer ladder(const Bytes& png) {
  return vorlane::qr::decode_qr(png, vorlane::qr::try_decode_qr, [](std::string_view) {});
}

// A photo-like selection of `side` x `side`, as capture_region hands it over: an RGBA PNG.
Bytes photo_crop(std::uint32_t side) {
  const vorlane::bench::Rgb rgb = vorlane::bench::photo_screen(int(side), int(side));
  platform::image::RgbaImage image{side, side, {}};
  image.pixels.reserve(rgb.size() / 3 * 4);
  for (std::size_t i = 0; i < rgb.size(); i += 3)
    image.pixels.insert(image.pixels.end(), {rgb[i], rgb[i + 1], rgb[i + 2], 255});
  return *platform::image::encode_png(image);
}

struct Crowd {
  platform::image::GrayImage image;
  std::function<bool(const Answer&)> answered_right;
};

Crowd sheet(int across) {
  return {vorlane::fixtures::qr_sheet(across), [across](const auto& r) {
            if (!r) return false;
            for (int n = 0; n < across * across; ++n) {
              if (*r == vorlane::fixtures::sheet_link(n)) return true;
            }
            return false;
          }};
}

Crowd tile(std::uint32_t side) {
  return {vorlane::fixtures::finder_tile(side),
          [](const auto& r) { return !r && r.error() == vorlane::AppError::NoQrFound(); }};
}

void BM_CrowdVsPhoto(benchmark::State& state, const std::function<Crowd()>& make) {
  const Crowd crowd = make();
  const Bytes crowded = vorlane::fixtures::png_of(crowd.image);
  const Bytes photo = photo_crop(crowd.image.width);
  double crowded_s = 0, photo_s = 0;
  bool right = true;
  for (auto _ : state) {
    const double t0 = thread_seconds();
    const auto answer = ladder(crowded);
    const double t1 = thread_seconds();
    benchmark::DoNotOptimize(ladder(photo));
    const double t2 = thread_seconds();
    right = right && crowd.answered_right(answer);
    crowded_s += t1 - t0;
    photo_s += t2 - t1;
  }
  const double n = double(state.iterations());
  state.counters["side"] = double(crowd.image.width);
  state.counters["crowd_ms"] = crowded_s / n * 1e3;
  state.counters["photo_ms"] = photo_s / n * 1e3;
  state.counters["vs_photo"] = crowded_s / photo_s;
  state.counters["read"] = right ? 1 : 0;
}

BENCHMARK_CAPTURE(BM_CrowdVsPhoto, sheet_10x10, [] { return sheet(10); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CrowdVsPhoto, sheet_20x20, [] { return sheet(20); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CrowdVsPhoto, sheet_30x30, [] { return sheet(30); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CrowdVsPhoto, finder_tile_700, [] { return tile(700); })->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_CrowdVsPhoto, finder_tile_3000, [] { return tile(3000); })
    ->Unit(benchmark::kMillisecond)
    ->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
