// The census of finder-like patterns and the windows of likely codes among them.
#include "app/commands/qr_finders.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vorlane::qr {

namespace {

constexpr std::uint32_t kBlock = 8;
constexpr int kFlatRange = 24;

// Five runs dark, light, dark, light, dark in the ratio 1:1:3:1:1, each within half a
// module (and half a pixel, for modules of one or two pixels).
bool is_finder_runs(const std::array<int, 5>& runs) {
  static constexpr std::array<int, 5> kModules = {1, 1, 3, 1, 1};
  int total = 0;
  for (int r : runs) total += r;
  if (total < 7) return false;
  const double module = total / 7.0;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    if (std::abs(runs[i] - kModules[i] * module) > module * 0.5 * (kModules[i] == 3 ? 1.5 : 1.0) + 0.5) return false;
  }
  return true;
}

// Finders kept in cells of a fixed size, to look up the ones near a point.
class FinderGrid {
 public:
  FinderGrid(std::uint32_t width, std::uint32_t height)
      : cols_(width / kCell + 1), rows_(height / kCell + 1), cells_(std::size_t{cols_} * rows_) {}

  void add(const std::vector<Finder>& all, std::size_t index) {
    const Finder& f = all[index];
    cells_[cell_of(f.x, f.y)].push_back(static_cast<std::uint32_t>(index));
  }

  // Calls `visit(index)` for every finder whose cell lies within `radius` of (x, y).
  template <typename Visit>
  void near(float x, float y, float radius, Visit&& visit) const {
    const long c0 = std::max(0L, long((x - radius) / kCell)),
               c1 = std::min(long(cols_) - 1, long((x + radius) / kCell));
    const long r0 = std::max(0L, long((y - radius) / kCell)),
               r1 = std::min(long(rows_) - 1, long((y + radius) / kCell));
    for (long r = r0; r <= r1; ++r) {
      for (long c = c0; c <= c1; ++c) {
        for (std::uint32_t i : cells_[std::size_t(r) * cols_ + std::size_t(c)]) {
          if (!visit(i)) return;
        }
      }
    }
  }

 private:
  static constexpr std::uint32_t kCell = 16;
  std::size_t cell_of(float x, float y) const {
    const auto c = std::min<std::size_t>(cols_ - 1, std::size_t(std::max(0.0f, x) / kCell));
    const auto r = std::min<std::size_t>(rows_ - 1, std::size_t(std::max(0.0f, y) / kCell));
    return r * cols_ + c;
  }
  std::uint32_t cols_, rows_;
  std::vector<std::vector<std::uint32_t>> cells_;
};

// The five runs through (x, y), which lies in the middle one, along the step (sx, sy); each
// walk goes at most `reach` pixels. `centre` is the middle run's centre as a step count
// from (x, y).
template <typename Dark>
bool runs_through(const Dark& dark, const GrayView& image, std::uint32_t x, std::uint32_t y, int sx, int sy, int reach,
                  std::array<int, 5>& runs, float& centre) {
  auto walk = [&](int dir, int& core, int& light, int& outer) {
    long xx = long{x}, yy = long{y};
    core = light = outer = 0;
    auto inside = [&] { return xx >= 0 && yy >= 0 && xx < long{image.width} && yy < long{image.height}; };
    auto at = [&] { return dark(std::uint32_t(xx), std::uint32_t(yy)); };
    auto step = [&] { xx += long{dir} * sx, yy += long{dir} * sy; };
    while (inside() && at() && core <= reach) ++core, step();
    while (inside() && !at() && light <= reach) ++light, step();
    while (inside() && at() && outer <= reach) ++outer, step();
    return inside() && light > 0 && outer > 0;  // the outer dark run ends in the image
  };
  int back_core = 0, back_light = 0, back_outer = 0, on_core = 0, on_light = 0, on_outer = 0;
  if (!walk(-1, back_core, back_light, back_outer) || !walk(1, on_core, on_light, on_outer)) return false;
  runs = {back_outer, back_light, back_core + on_core - 1, on_light, on_outer};
  centre = (float(on_core) - float(back_core)) / 2.0f + 0.5f;
  return is_finder_runs(runs);
}

int sum_of(const std::array<int, 5>& runs) { return runs[0] + runs[1] + runs[2] + runs[3] + runs[4]; }

// Two crossings of one square: within a quarter and a pixel of each other.
bool similar(int a, int b) { return std::abs(a - b) <= std::max(a, b) / 4 + 1; }

}  // namespace

// Which pixels count as dark: a fixed cut for black-and-white images, else the mean of the
// 5x5 blocks of 8x8 pixels around a pixel's block, where a block of little contrast stands
// for light (so that flat areas give no runs from their noise).
FinderCensus::FinderCensus(const GrayView& image, bool black_and_white)
    : image_(image), black_and_white_(black_and_white), blocks_x_((image.width + kBlock - 1) / kBlock) {
  if (image.width < 7 || image.height < 7) return;
  if (!black_and_white_) build_thresholds();
  find_finders();
}

bool FinderCensus::dark(std::uint32_t x, std::uint32_t y) const {
  const std::uint8_t p = image_.pixels[std::size_t{y} * image_.stride + x];
  if (black_and_white_) return p < 128;
  return p <= thresholds_[std::size_t{y / kBlock} * blocks_x_ + x / kBlock];
}

bool FinderCensus::dark_at(float x, float y) const {
  if (x < 0 || y < 0 || x >= float(image_.width) || y >= float(image_.height)) return false;
  return dark(std::uint32_t(x), std::uint32_t(y));
}

void FinderCensus::build_thresholds() {
  const std::uint32_t blocks_y = (image_.height + kBlock - 1) / kBlock;
  std::vector<int> level(std::size_t{blocks_x_} * blocks_y);
  for (std::uint32_t by = 0; by < blocks_y; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_x_; ++bx) {
      int sum = 0, n = 0, lo = 255, hi = 0;
      for (std::uint32_t y = by * kBlock; y < std::min(image_.height, (by + 1) * kBlock); ++y) {
        const std::uint8_t* row = image_.pixels + std::size_t{y} * image_.stride;
        for (std::uint32_t x = bx * kBlock; x < std::min(image_.width, (bx + 1) * kBlock); ++x) {
          sum += row[x];
          lo = std::min<int>(lo, row[x]);
          hi = std::max<int>(hi, row[x]);
          ++n;
        }
      }
      level[std::size_t{by} * blocks_x_ + bx] = hi - lo > kFlatRange ? sum / n : lo / 2;
    }
  }
  thresholds_.resize(level.size());
  for (std::uint32_t by = 0; by < blocks_y; ++by) {
    for (std::uint32_t bx = 0; bx < blocks_x_; ++bx) {
      int sum = 0, n = 0;
      for (int dy = -2; dy <= 2; ++dy) {
        for (int dx = -2; dx <= 2; ++dx) {
          const long yy = long{by} + dy, xx = long{bx} + dx;
          if (yy < 0 || xx < 0 || yy >= long{blocks_y} || xx >= long{blocks_x_}) continue;
          sum += level[std::size_t(yy) * blocks_x_ + std::size_t(xx)];
          ++n;
        }
      }
      thresholds_[std::size_t{by} * blocks_x_ + bx] = static_cast<std::uint8_t>(sum / n);
    }
  }
}

void FinderCensus::find_finders() {
  const GrayView& image = image_;
  std::vector<Finder>& found = finders_;
  auto dark = [this](std::uint32_t x, std::uint32_t y) { return this->dark(x, y); };
  FinderGrid grid(image.width, image.height);
  float largest = 0;
  std::vector<int> runs;
  std::vector<std::uint32_t> starts;
  // Every third row, as ZXing scans when it tries hard: the middle run of a pattern is at
  // least three pixels high.
  for (std::uint32_t y = 2; y < image.height; y += 3) {
    runs.clear();
    starts.clear();
    bool first_dark = dark(0, y), previous = first_dark;
    runs.push_back(0);
    starts.push_back(0);
    for (std::uint32_t x = 0; x < image.width; ++x) {
      const bool d = dark(x, y);
      if (d != previous) {
        runs.push_back(0);
        starts.push_back(x);
        previous = d;
      }
      ++runs.back();
    }
    // Runs alternate; run i is dark when its parity matches the first run's.
    for (std::size_t i = first_dark ? 0 : 1; i + 4 < runs.size(); i += 2) {
      const std::array<int, 5> across = {runs[i], runs[i + 1], runs[i + 2], runs[i + 3], runs[i + 4]};
      if (!is_finder_runs(across)) continue;
      const int total = across[0] + across[1] + across[2] + across[3] + across[4];
      const float cx = float(starts[i + 2]) + float(runs[i + 2]) / 2.0f;
      bool seen = false;
      grid.near(cx, float(y), largest / 2, [&](std::uint32_t j) {
        const Finder& f = found[j];
        seen = std::hypot(f.x - cx, f.y - float(y)) < f.size / 2;
        return !seen;
      });
      if (seen) continue;
      // Down through the middle, across again through the middle's centre, and along both
      // diagonals, all centred where the first two meet: so much a finder holds, and noise
      // seldom. A square crosses equally down and across, and equally along its diagonals
      // (in steps, which are a pixel wide and tall), whichever way it is turned.
      std::array<int, 5> runs5{};
      float offset = 0;
      if (!runs_through(dark, image, std::uint32_t(cx), y, 0, 1, 2 * total, runs5, offset)) continue;
      const int vertical = sum_of(runs5);
      const float cy = float(y) + offset;
      if (!runs_through(dark, image, std::uint32_t(cx), std::uint32_t(cy), 1, 0, 2 * total, runs5, offset)) continue;
      const int across_centre = sum_of(runs5);
      const float centre_x = float(std::uint32_t(cx)) + offset;
      const auto fx = std::uint32_t(centre_x), fy = std::uint32_t(cy);
      const float module = float(across_centre + vertical) / 14.0f;
      if (!similar(vertical, across_centre)) continue;
      if (!runs_through(dark, image, fx, fy, 1, 1, 2 * total, runs5, offset) || std::abs(offset) > module) continue;
      const int diagonal = sum_of(runs5);
      if (!runs_through(dark, image, fx, fy, 1, -1, 2 * total, runs5, offset) || std::abs(offset) > module) continue;
      if (!similar(diagonal, sum_of(runs5))) continue;
      found.push_back({centre_x, cy, float(across_centre + vertical) / 2.0f});
      grid.add(found, found.size() - 1);
      largest = std::max(largest, found.back().size);
    }
  }
}

namespace {

// The cosine of the angle between a leg and the nearer axis of the image.
float axis_share(float dx, float dy, float leg) { return std::max(std::abs(dx), std::abs(dy)) / leg; }

}  // namespace

// The timing pattern of a code runs three modules inside the line from one finder's centre
// to the next, alternating from a dark module five modules past the corner's centre to
// five before the other's. (dx, dy) is the leg, (ox, oy) the unit vector into the code.
bool FinderCensus::timing_along(const Finder& corner, float dx, float dy, float leg, float ox, float oy) const {
  // Legs of versions 1 to 40 span 14, 18, ... 170 modules: the nearest such count. A scan
  // line crosses a finder turned by t from the axes over 7 / cos t modules.
  const float modules_estimate = leg * 7.0f / (corner.size * axis_share(dx, dy, leg));
  const float modules = 14.0f + 4.0f * std::round((modules_estimate - 14.0f) / 4.0f);
  if (modules < 14.0f || modules > 170.0f || std::abs(modules - modules_estimate) > 2.0f) return false;
  const float step = leg / modules;
  const float ux = dx / leg, uy = dy / leg;
  int samples = 0, agreeing = 0;
  for (int k = 5; k <= int(modules) - 5; ++k, ++samples) {
    const float x = corner.x + ux * step * float(k) + ox * step * 3.0f;
    const float y = corner.y + uy * step * float(k) + oy * step * 3.0f;
    agreeing += dark_at(x, y) == (k % 2 == 1);
  }
  return agreeing * 5 >= samples * 4;
}

bool Window::holds(std::uint32_t px, std::uint32_t py) const {
  // The pixel's centre in the square's own coordinates; its sides are at right angles.
  const float dx = float(px) + 0.5f - origin_x, dy = float(py) + 0.5f - origin_y;
  const float a = (dx * side_a_x + dy * side_a_y) / (side_a_x * side_a_x + side_a_y * side_a_y);
  const float b = (dx * side_b_x + dy * side_b_y) / (side_b_x * side_b_x + side_b_y * side_b_y);
  return a >= 0 && a <= 1 && b >= 0 && b <= 1;
}

std::vector<Window> FinderCensus::code_windows(std::size_t limit) const {
  // Legs from version 1 (14 modules, two finder sides) to version 40 (170 modules).
  constexpr float kMinLeg = 2.0f * 0.9f, kMaxLeg = 170.0f / 7.0f * 1.05f;
  constexpr float kSizeRatio = 1.25f, kLegTolerance = 0.1f, kMaxCosine = 0.15f;
  // The nearest similar finders a corner is paired with, the shortest pairs of them whose
  // timing patterns are looked at, and the finders and pairs looked at in all: what bounds
  // the work on a crop of nothing but such patterns.
  constexpr std::size_t kNeighbours = 48, kTimingChecks = 8, kWorkBudget = std::size_t{1} << 20;

  const std::vector<Finder>& finders = finders_;
  std::vector<Window> windows;
  FinderGrid grid(image_.width, image_.height);
  for (std::size_t i = 0; i < finders.size(); ++i) grid.add(finders, i);
  std::size_t work = 0;
  struct Near {
    std::uint32_t index;
    float dx, dy, distance;
  };
  struct Pair {
    const Near* a;
    const Near* b;
    float legs;
  };
  std::vector<Near> near;
  std::vector<Pair> pairs;
  for (const Finder& corner : finders) {
    if (windows.size() >= limit || work >= kWorkBudget) break;
    near.clear();
    grid.near(corner.x, corner.y, kMaxLeg * corner.size, [&](std::uint32_t j) {
      const Finder& f = finders[j];
      const float ratio = f.size > corner.size ? f.size / corner.size : corner.size / f.size;
      const float dx = f.x - corner.x, dy = f.y - corner.y, d = std::hypot(dx, dy);
      if (ratio <= kSizeRatio && d >= kMinLeg * corner.size && d <= kMaxLeg * corner.size) {
        near.push_back({j, dx, dy, d});
      }
      return ++work < kWorkBudget;
    });
    const auto closer = [](const Near& a, const Near& b) { return a.distance < b.distance; };
    if (near.size() > kNeighbours) {
      std::nth_element(near.begin(), near.begin() + kNeighbours, near.end(), closer);
      near.resize(kNeighbours);
    }
    std::sort(near.begin(), near.end(), closer);
    pairs.clear();
    for (std::size_t a = 0; a < near.size(); ++a) {
      for (std::size_t b = a + 1; b < near.size(); ++b) {
        ++work;
        const Near &p = near[a], &q = near[b];
        if (q.distance - p.distance > kLegTolerance * q.distance) break;  // sorted: b only grows
        const float cosine = (p.dx * q.dx + p.dy * q.dy) / (p.distance * q.distance);
        if (std::abs(cosine) <= kMaxCosine) pairs.push_back({&p, &q, p.distance + q.distance});
      }
    }
    std::stable_sort(pairs.begin(), pairs.end(), [](const Pair& x, const Pair& y) { return x.legs < y.legs; });
    const Pair* code = nullptr;
    if (pairs.size() > kTimingChecks) pairs.resize(kTimingChecks);
    for (const Pair& pair : pairs) {
      const Near &p = *pair.a, &q = *pair.b;
      if (timing_along(corner, p.dx, p.dy, p.distance, q.dx / q.distance, q.dy / q.distance) &&
          timing_along(corner, q.dx, q.dy, q.distance, p.dx / p.distance, p.dy / p.distance)) {
        code = &pair;
        break;
      }
    }
    if (!code) continue;
    const Finder &a = finders[code->a->index], &b = finders[code->b->index];
    const float module =
        (corner.size + a.size + b.size) / 21.0f * axis_share(code->a->dx, code->a->dy, code->a->distance);
    // Half a finder and three modules beyond the outer finder centres, along the code's sides.
    const float margin = 6.5f * module;
    const float ax = code->a->dx / code->a->distance, ay = code->a->dy / code->a->distance;
    const float bx = code->b->dx / code->b->distance, by = code->b->dy / code->b->distance;
    Window window;
    window.origin_x = corner.x - margin * (ax + bx);
    window.origin_y = corner.y - margin * (ay + by);
    window.side_a_x = code->a->dx + 2 * margin * ax, window.side_a_y = code->a->dy + 2 * margin * ay;
    window.side_b_x = code->b->dx + 2 * margin * bx, window.side_b_y = code->b->dy + 2 * margin * by;
    const float xs[] = {window.origin_x, window.origin_x + window.side_a_x, window.origin_x + window.side_b_x,
                        window.origin_x + window.side_a_x + window.side_b_x};
    const float ys[] = {window.origin_y, window.origin_y + window.side_a_y, window.origin_y + window.side_b_y,
                        window.origin_y + window.side_a_y + window.side_b_y};
    const float w = float(image_.width), h = float(image_.height);
    const auto left = std::uint32_t(std::clamp(*std::min_element(xs, xs + 4), 0.0f, w));
    const auto top = std::uint32_t(std::clamp(*std::min_element(ys, ys + 4), 0.0f, h));
    const auto right = std::uint32_t(std::clamp(std::ceil(*std::max_element(xs, xs + 4)), 0.0f, w));
    const auto bottom = std::uint32_t(std::clamp(std::ceil(*std::max_element(ys, ys + 4)), 0.0f, h));
    if (right <= left || bottom <= top) continue;
    window.x = left, window.y = top, window.width = right - left, window.height = bottom - top;
    windows.push_back(window);
  }
  return windows;
}

}  // namespace vorlane::qr
