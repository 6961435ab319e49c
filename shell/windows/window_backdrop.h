// A still image drawn behind everything a window holds: on a screen without a compositor
// the transparent parts of its page then show the image instead of black.
#pragma once

#include <gtk/gtk.h>

#include "platform/image/image.h"

namespace shell::detail {

// image: RGBA in physical pixels, the window's size; the window keeps its own copy and
// drops the one before. Null takes the still away.
void set_backdrop(GtkWidget* window, const platform::image::RgbaImage* image);

}  // namespace shell::detail
