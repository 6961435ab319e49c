// Prints a digest of the pixels of an X window in a rectangle (of the root window: what the
// screen shows there); two looks compare equal exactly when their pixels are the same. The
// journeys use it where no WebDriver session can look into the page any more.
// Usage: window_pixels WINDOW_ID X Y WIDTH HEIGHT
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: window_pixels WINDOW_ID X Y WIDTH HEIGHT\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "window_pixels: no X display\n");
    return 1;
  }
  const Window window = std::strtoul(argv[1], nullptr, 0);
  const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
  const auto width = static_cast<unsigned>(std::atoi(argv[4])), height = static_cast<unsigned>(std::atoi(argv[5]));
  XImage* image = XGetImage(display, window, x, y, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) {
    std::fprintf(stderr, "window_pixels: the rectangle cannot be read\n");
    XCloseDisplay(display);
    return 1;
  }
  // FNV-1a over the pixels' colours, row by row.
  std::uint64_t digest = 1469598103934665603ull;
  for (unsigned row = 0; row < height; ++row) {
    for (unsigned column = 0; column < width; ++column) {
      unsigned long pixel = XGetPixel(image, static_cast<int>(column), static_cast<int>(row)) & 0xffffff;
      for (int byte = 0; byte < 3; ++byte, pixel >>= 8) {
        digest = (digest ^ (pixel & 0xff)) * 1099511628211ull;
      }
    }
  }
  std::printf("%016llx\n", static_cast<unsigned long long>(digest));
  XDestroyImage(image);
  XCloseDisplay(display);
  return 0;
}
