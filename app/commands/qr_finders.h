// A cheap census of the finder-like patterns in a gray image, and the code-sized windows
// around the L-shaped triples among them. ZXing 1.4 pairs every three similar patterns it
// finds, so a crop full of them costs it the cube of their number: the QR attempt counts
// them first and, past a bound, hands ZXing one window per likely code instead.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace vorlane::qr {

// The pixels of a gray image, rows `stride` bytes apart.
struct GrayView {
  const std::uint8_t* pixels = nullptr;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::size_t stride = 0;  // bytes from one row to the next
};

// A dark-light-dark-light-dark pattern of 1:1:3:1:1 across, down and along both diagonals:
// its centre and its side in pixels (seven modules, as a scan line crosses it).
struct Finder {
  float x = 0;
  float y = 0;
  float size = 0;
};

// The square of one likely code and its margin, turned as the code is: `origin` is one
// corner, `side_a` and `side_b` the two sides from it, in pixels. `x`, `y`, `width` and
// `height` are the rectangle of the image around it.
struct Window {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float origin_x = 0, origin_y = 0;
  float side_a_x = 0, side_a_y = 0;
  float side_b_x = 0, side_b_y = 0;

  // Whether the pixel (px, py) of the image lies in the square.
  bool holds(std::uint32_t px, std::uint32_t py) const;
};

// The finder-like patterns of one image. A pure black-and-white image is read at 128,
// others against the mean of their neighbourhood, much as ZXing binarises them.
class FinderCensus {
 public:
  FinderCensus(const GrayView& image, bool black_and_white);

  // In scan order (top to bottom, left to right by where a scan line first crosses them),
  // each pattern once.
  const std::vector<Finder>& finders() const { return finders_; }

  // For each finder in turn that is the corner of two similar ones at equal legs and a right
  // angle, with the timing pattern of a code along both legs (the shortest such legs), the
  // square of that code and a three-module margin: not the finders of a neighbour printed
  // with its own quiet zone. At most `limit`.
  std::vector<Window> code_windows(std::size_t limit) const;

 private:
  bool dark(std::uint32_t x, std::uint32_t y) const;
  bool dark_at(float x, float y) const;
  void build_thresholds();
  void find_finders();
  bool timing_along(const Finder& corner, float dx, float dy, float leg, float ox, float oy) const;

  GrayView image_;
  bool black_and_white_;
  std::uint32_t blocks_x_ = 0;
  std::vector<std::uint8_t> thresholds_;  // per block of 8x8 pixels, for gray images
  std::vector<Finder> finders_;
};

}  // namespace vorlane::qr
