// Hiding a window and learning when it is really off the screen: the X server has unmapped
// it, and its window manager's frame, and our own windows have drawn what it uncovered.
#pragma once

#include <gtk/gtk.h>

#include <functional>

namespace shell::detail {

// Hides the mapped toplevel; off_screen runs on the main thread once it is off the screen,
// or after a second at most (a window manager that never lets go).
void hide_and_wait_until_off_screen(GtkWidget* window, std::function<void()> off_screen);

}  // namespace shell::detail
