// A still image drawn behind everything a window holds: on a screen without a compositor
// the transparent parts of its page then show the image instead of black.
#pragma once

#include <gtk/gtk.h>

#include "platform/image/image.h"

namespace shell::detail {

// image: RGBA in physical pixels, the window's size. The window keeps its own copy.
void draw_behind_page(GtkWidget* window, const vorlane::image::RgbaImage& image);

}  // namespace shell::detail
