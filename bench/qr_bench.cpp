// decode_qr's ladder against one plain ZXing pass and against zbarimg, over generated
// screen crops of QR codes in kinds of damage, two-level and light-on-dark codes among
// them. Each benchmark reports the share of crops read correctly ("read") besides its
// time; for the crops without a code "read" counts the crops where nothing was found, and
// NoCodeWorst sets the ladder against one pass on each of them.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <ZXing/ReadBarcode.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <random>
#include <string>

#include "app/commands/qr_ladder.h"
#include "bench/screen_pictures.h"
#include "tests/integration/screen_fixtures.h"

namespace {

using platform::image::GrayImage;
using Bytes = std::vector<std::uint8_t>;

struct Crop {
  Bytes png;
  std::string expected;  // empty: no code in the crop
};

const std::array<const char*, 4> kLinks = {
    "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=42",
    "https://portal.zra.org.zm/smart-invoice/verify?tpin=1002345678&sdcId=SDC00999&rcpt=778812",
    "http://portal.zra.org.zm/v/ABCD1234",
    "https://portal.zra.org.zm/invoice?sdc=SDC0042&no=1234567&sig=Q2F0cyBhcmUgbmljZSB0byBwZXQ",
};

// Area-average downscale by an integer factor: what a screen shows of a larger code.
GrayImage downscale(const GrayImage& img, std::uint32_t f) {
  GrayImage out{img.width / f, img.height / f, {}};
  out.pixels.resize(std::size_t{out.width} * out.height);
  for (std::uint32_t y = 0; y < out.height; ++y) {
    for (std::uint32_t x = 0; x < out.width; ++x) {
      std::uint32_t sum = 0;
      for (std::uint32_t dy = 0; dy < f; ++dy)
        for (std::uint32_t dx = 0; dx < f; ++dx) sum += img.pixels[std::size_t(y * f + dy) * img.width + x * f + dx];
      out.pixels[std::size_t(y) * out.width + x] = static_cast<std::uint8_t>(sum / (f * f));
    }
  }
  return out;
}

GrayImage box_blur(const GrayImage& img, int radius) {
  GrayImage out = img;
  const int w = static_cast<int>(img.width), h = static_cast<int>(img.height);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      int sum = 0, n = 0;
      for (int dy = -radius; dy <= radius; ++dy)
        for (int dx = -radius; dx <= radius; ++dx) {
          int xx = x + dx, yy = y + dy;
          if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
          sum += img.pixels[std::size_t(yy) * w + xx];
          ++n;
        }
      out.pixels[std::size_t(y) * w + x] = static_cast<std::uint8_t>(sum / n);
    }
  }
  return out;
}

GrayImage with_noise(GrayImage img, int amplitude, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amplitude, amplitude);
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(std::clamp(p + d(rng), 0, 255));
  return img;
}

// JPEG damage, handed on as the PNG of the damaged pixels, the way a screen shows it.
GrayImage jpeg_damaged(const GrayImage& img, int quality) {
  auto decoded = platform::image::decode(vorlane::fixtures::jpeg_of(vorlane::fixtures::to_rgba(img), quality));
  return platform::image::to_gray(*decoded);
}

GrayImage inverted(GrayImage img) {
  for (auto& p : img.pixels) p = static_cast<std::uint8_t>(255 - p);
  return img;
}

Crop crop_of(const GrayImage& img, std::string expected) {
  return {vorlane::fixtures::png_of(img), std::move(expected)};
}

// The part of a painted screen at (x, y), as capture_region hands it over: an RGBA PNG.
Crop screen_crop(const vorlane::bench::Rgb& screen, std::uint32_t x, std::uint32_t y, std::uint32_t w,
                 std::uint32_t h) {
  platform::image::RgbaImage whole{vorlane::bench::kScreenW, vorlane::bench::kScreenH, {}};
  whole.pixels.reserve(screen.size() / 3 * 4);
  for (std::size_t i = 0; i < screen.size(); i += 3) {
    whole.pixels.insert(whole.pixels.end(), {screen[i], screen[i + 1], screen[i + 2], 255});
  }
  auto png = platform::image::encode_png(platform::image::crop(whole, x, y, w, h));
  return {std::move(*png), ""};
}

// Selections without a code on a page of text and on a photograph: a 300x300 region and
// the whole screen.
std::vector<Crop> screen_crops() {
  std::vector<Crop> crops;
  for (const auto& screen : {vorlane::bench::text_screen(), vorlane::bench::photo_screen()}) {
    crops.push_back(screen_crop(screen, 40, 40, 300, 300));
    crops.push_back(screen_crop(screen, 0, 0, vorlane::bench::kScreenW, vorlane::bench::kScreenH));
  }
  return crops;
}

using vorlane::fixtures::qr_gray;
using vorlane::fixtures::QrStyle;

std::map<std::string, std::vector<Crop>> make_corpus() {
  std::map<std::string, std::vector<Crop>> c;
  for (std::size_t i = 0; i < kLinks.size(); ++i) {
    const std::string link = kLinks[i];
    c["clean"].push_back(crop_of(qr_gray(link, {.module_px = 3}), link));
    c["clean"].push_back(crop_of(qr_gray(link, {.module_px = 5, .border_modules = 2}), link));
    c["small"].push_back(crop_of(qr_gray(link, {.module_px = 1, .border_modules = 2}), link));
    c["small"].push_back(crop_of(downscale(qr_gray(link, {.module_px = 3}), 2), link));  // 1.5 px per module
    c["small"].push_back(crop_of(downscale(qr_gray(link, {.module_px = 5, .border_modules = 2}), 3), link));
    for (auto [dark, light] : {std::pair{150, 190}, std::pair{165, 200}, std::pair{180, 230}}) {
      c["low_contrast"].push_back(
          crop_of(qr_gray(link, {.module_px = 3, .dark = std::uint8_t(dark), .light = std::uint8_t(light)}), link));
    }
    c["blurred"].push_back(crop_of(box_blur(qr_gray(link, {.module_px = 3}), 1), link));
    c["blurred"].push_back(crop_of(box_blur(qr_gray(link, {.module_px = 4}), 2), link));
    c["blurred"].push_back(crop_of(with_noise(box_blur(qr_gray(link, {.module_px = 3}), 1), 40, unsigned(i)), link));
    c["jpeg"].push_back(crop_of(jpeg_damaged(qr_gray(link, {.module_px = 2}), 15), link));
    c["jpeg"].push_back(crop_of(jpeg_damaged(downscale(qr_gray(link, {.module_px = 3}), 2), 30), link));
    c["jpeg"].push_back(crop_of(jpeg_damaged(qr_gray(link, {.module_px = 3, .dark = 150, .light = 200}), 20), link));
    // Both levels on one side of every fixed threshold.
    for (auto [dark, light] : {std::pair{180, 230}, std::pair{40, 90}, std::pair{200, 250}}) {
      c["two_level"].push_back(
          crop_of(qr_gray(link, {.module_px = 3, .dark = std::uint8_t(dark), .light = std::uint8_t(light)}), link));
    }
    // Light on dark: the clean, small and blurred crops inverted.
    c["inverted_clean"].push_back(crop_of(inverted(qr_gray(link, {.module_px = 3})), link));
    c["inverted_clean"].push_back(crop_of(inverted(qr_gray(link, {.module_px = 5, .border_modules = 2})), link));
    c["inverted_small"].push_back(crop_of(inverted(qr_gray(link, {.module_px = 1, .border_modules = 2})), link));
    c["inverted_small"].push_back(crop_of(inverted(downscale(qr_gray(link, {.module_px = 3}), 2)), link));
    c["inverted_small"].push_back(
        crop_of(inverted(downscale(qr_gray(link, {.module_px = 5, .border_modules = 2}), 3)), link));
    for (auto [dark, light] : {std::pair{150, 190}, std::pair{165, 200}, std::pair{180, 230}}) {
      c["inverted_low_contrast"].push_back(crop_of(
          inverted(qr_gray(link, {.module_px = 3, .dark = std::uint8_t(dark), .light = std::uint8_t(light)})), link));
    }
    c["inverted_blurred"].push_back(crop_of(inverted(box_blur(qr_gray(link, {.module_px = 3}), 1)), link));
    c["inverted_blurred"].push_back(crop_of(inverted(box_blur(qr_gray(link, {.module_px = 4}), 2)), link));
    c["inverted_blurred"].push_back(
        crop_of(inverted(with_noise(box_blur(qr_gray(link, {.module_px = 3}), 1), 40, unsigned(i))), link));
  }
  GrayImage blank{120, 90, std::vector<std::uint8_t>(120 * 90, 235)};
  c["no_code"].push_back(crop_of(blank, ""));
  c["no_code"].push_back(crop_of(with_noise(blank, 90, 7), ""));
  c["no_code"].push_back(
      crop_of(box_blur(with_noise(GrayImage{200, 200, std::vector<std::uint8_t>(40000, 128)}, 127, 3), 2), ""));
  GrayImage stripes{160, 100, std::vector<std::uint8_t>(16000, 255)};
  for (std::size_t i = 0; i < stripes.pixels.size(); ++i) stripes.pixels[i] = (i % 160 / 6) % 2 ? 20 : 240;
  c["no_code"].push_back(crop_of(stripes, ""));
  c["screen_no_code"] = screen_crops();
  return c;
}

const std::map<std::string, std::vector<Crop>>& corpus() {
  static const auto c = make_corpus();
  return c;
}

using Reader = std::function<std::optional<std::string>(const Bytes& png)>;

std::optional<std::string> ladder(const Bytes& png) {
  auto r = vorlane::qr::decode_qr(png, vorlane::qr::try_decode_qr, [](std::string_view) {});
  if (!r) return std::nullopt;
  return *r;
}

// One plain pass of ZXing as try_decode_qr asks for it, without its inverted retry.
std::optional<std::string> zxing_pass(const GrayImage& gray) {
  ZXing::DecodeHints hints;
  hints.setFormats(ZXing::BarcodeFormat::QRCode);
  hints.setMaxNumberOfSymbols(1);
  hints.setReturnErrors(true);
  auto results = ZXing::ReadBarcodes(
      ZXing::ImageView(gray.pixels.data(), int(gray.width), int(gray.height), ZXing::ImageFormat::Lum), hints);
  if (results.empty() || !results.front().isValid()) return std::nullopt;
  return results.front().text();
}

std::optional<std::string> zxing_once(const Bytes& png) {
  auto img = platform::image::decode(png);
  if (!img) return std::nullopt;
  return zxing_pass(platform::image::to_gray(*img));
}

// zbarimg as a process, per crop; its start-up is part of its time (see BM_ZbarimgStart).
std::optional<std::string> zbarimg(const Bytes& png) {
  static const std::string path = "/tmp/vorlane_qr_bench_" + std::to_string(getpid()) + ".png";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));
  const std::string cmd = "zbarimg -q --raw --nodbus -Sdisable -Sqrcode.enable " + path + " 2>/dev/null";
  std::unique_ptr<FILE, decltype(&pclose)> pipe(popen(cmd.c_str(), "r"), &pclose);
  std::string out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe.get())) > 0) out.append(buf, n);
  pipe.reset();
  std::filesystem::remove(path);
  if (out.empty()) return std::nullopt;
  if (out.back() == '\n') out.pop_back();
  return out;
}

void run_reader(benchmark::State& state, const Reader& reader, const std::string& kind) {
  const auto& crops = corpus().at(kind);
  std::size_t correct = 0;
  for (const Crop& c : crops) {
    auto text = reader(c.png);
    correct += c.expected.empty() ? !text.has_value() : (text && *text == c.expected);
  }
  for (auto _ : state) {
    for (const Crop& c : crops) benchmark::DoNotOptimize(reader(c.png));
  }
  state.counters["crops"] = double(crops.size());
  state.counters["read"] = double(correct) / double(crops.size());
  state.SetItemsProcessed(std::int64_t(state.iterations() * crops.size()));
}

// The calling thread's CPU time in seconds: a shared machine preempts the longer ladder
// more often than one short pass, which wall time would count against it.
double thread_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// Per crop without a code (the generated ones, then the screen selections): the ladder's
// CPU time over one pass's, both from the PNG bytes and timed side by side; the worst
// crop's ratio and the mean, and the ladder's time on each.
void BM_NoCodeWorst(benchmark::State& state) {
  std::vector<Crop> crops = corpus().at("no_code");
  for (const Crop& c : corpus().at("screen_no_code")) crops.push_back(c);
  std::vector<double> ladder_s(crops.size()), once_s(crops.size());
  for (auto _ : state) {
    for (std::size_t i = 0; i < crops.size(); ++i) {
      const double t0 = thread_seconds();
      benchmark::DoNotOptimize(ladder(crops[i].png));
      const double t1 = thread_seconds();
      benchmark::DoNotOptimize(zxing_once(crops[i].png));
      const double t2 = thread_seconds();
      ladder_s[i] += t1 - t0;
      once_s[i] += t2 - t1;
    }
  }
  double worst = 0, sum = 0;
  for (std::size_t i = 0; i < crops.size(); ++i) {
    const double ratio = ladder_s[i] / once_s[i];
    worst = std::max(worst, ratio);
    sum += ratio;
    state.counters["crop" + std::to_string(i)] = ratio;
    state.counters["crop" + std::to_string(i) + "_ms"] = ladder_s[i] / double(state.iterations()) * 1e3;
  }
  state.counters["worst_vs_one_pass"] = worst;
  state.counters["mean_vs_one_pass"] = sum / double(crops.size());
}
BENCHMARK(BM_NoCodeWorst)->Unit(benchmark::kMillisecond);

void BM_ZbarimgStart(benchmark::State& state) {
  const Bytes tiny = vorlane::fixtures::png_of(GrayImage{1, 1, {255}});
  for (auto _ : state) benchmark::DoNotOptimize(zbarimg(tiny));
}
BENCHMARK(BM_ZbarimgStart)->Unit(benchmark::kMillisecond);

void register_all() {
  for (const char* kind :
       {"clean", "small", "low_contrast", "blurred", "jpeg", "two_level", "inverted_clean", "inverted_small",
        "inverted_low_contrast", "inverted_blurred", "no_code", "screen_no_code"}) {
    benchmark::RegisterBenchmark((std::string("Ladder/") + kind).c_str(), [kind](benchmark::State& s) {
      run_reader(s, ladder, kind);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("ZxingOnce/") + kind).c_str(), [kind](benchmark::State& s) {
      run_reader(s, zxing_once, kind);
    })->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark((std::string("Zbarimg/") + kind).c_str(),
                                 [kind](benchmark::State& s) { run_reader(s, zbarimg, kind); })
        ->Unit(benchmark::kMillisecond)
        ->Iterations(3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
