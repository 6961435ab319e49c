// Two deterministic screens of 1600x1000 RGB pixels without a QR code, for the benchmarks
// that need what a real screen shows: a page of text and a photograph.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace vorlane::bench {

constexpr int kScreenW = 1600, kScreenH = 1000;
using Rgb = std::vector<std::uint8_t>;  // kScreenW x kScreenH x 3

// Dark glyph-like marks in lines on white: what a page of text shows.
inline Rgb text_screen() {
  Rgb s(std::size_t{kScreenW} * kScreenH * 3, 255);
  std::mt19937 rng(11);
  for (int line = 24; line + 12 < kScreenH; line += 20) {
    int x = 16 + static_cast<int>(rng() % 24);
    while (x < kScreenW - 40) {
      const int letters = 2 + static_cast<int>(rng() % 9);
      for (int l = 0; l < letters && x < kScreenW - 8; ++l, x += 7) {
        const std::uint32_t shape = rng();
        for (int gy = 0; gy < 10; ++gy) {
          for (int gx = 0; gx < 6; ++gx) {
            if (((shape >> ((gy * 6 + gx) % 32)) & 1) == 0) continue;
            std::uint8_t* p = &s[((line + gy) * kScreenW + x + gx) * 3];
            p[0] = p[1] = p[2] = 40;
          }
        }
      }
      x += 6;
    }
  }
  return s;
}

// Smooth colour fields with grain: as hard to compress as a photograph; any size.
inline Rgb photo_screen(int width = kScreenW, int height = kScreenH) {
  Rgb s(std::size_t(width) * height * 3);
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> grain(-18, 18);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = &s[(std::size_t(y) * width + x) * 3];
      const int base[3] = {128 + int(90 * std::sin(x / 170.0)), 128 + int(80 * std::cos(y / 130.0)),
                           128 + int(70 * std::sin((x + y) / 230.0))};
      for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(std::clamp(base[c] + grain(rng), 0, 255));
    }
  }
  return s;
}

}  // namespace vorlane::bench
