// libpng's simplified-API state, freed on every exit (libpng frees it itself on failure).
#pragma once

#include <png.h>

namespace platform::image::detail {

struct PngHandle {
  png_image image{};
  PngHandle() { image.version = PNG_IMAGE_VERSION; }
  ~PngHandle() { png_image_free(&image); }
  PngHandle(const PngHandle&) = delete;
  PngHandle& operator=(const PngHandle&) = delete;
};

}  // namespace platform::image::detail
