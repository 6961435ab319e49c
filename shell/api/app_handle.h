// What the commands need of the shell: windows by label, events to every window and the
// clipboard. The shell implements it over GTK; the harness and tests use their own.
// Every method may be called from any thread.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/image/image.h"

namespace vorlane {

// What a window does when the web process behind its page ends abnormally (a crash, a
// kill, the memory limit): the page is gone and the window would stay a dead picture.
enum class WhenPageProcessEnds {
  // What it showed is loaded again in a new web process; after more than 3 ends within a
  // minute it shows a page of the shell's own with the reason and a "Reload" button instead.
  // A process that stops answering for 10 s is ended and its page recovered the same way.
  Reload,
  Close,  // closed as if by the window manager (on_closed_externally runs)
};

// A window built at run time (the region-selector overlay). Sizes in logical pixels.
struct WindowOptions {
  std::string label;
  std::string url;  // an application path, e.g. "/selector"
  std::string title;
  std::optional<double> x, y;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height;
  bool decorations = true;
  bool transparent = false;
  bool always_on_top = false;
  bool skip_taskbar = false;
  bool focused = true;
  bool resizable = true;
  bool visible = true;
  // Set: kept off the screen until its page says it can take input, or until this much
  // time has passed, so that no window stands there eating clicks while its page loads.
  std::optional<std::chrono::milliseconds> show_when_page_mounted;
  // The label of a window whose web process the new page shares, which saves starting one;
  // ignored when no such window is open.
  std::string share_process_with;
  // Drawn behind the page of a transparent window on a screen without a compositor, where
  // the transparent parts would be black: the window's size in physical pixels.
  std::shared_ptr<const platform::image::RgbaImage> backdrop;
  // Runs on the main thread when the window goes away other than by close_window (the
  // window manager, a keyboard shortcut).
  std::function<void()> on_closed_externally;
  WhenPageProcessEnds when_page_process_ends = WhenPageProcessEnds::Reload;
  // Closed by close_window, the window and its page are kept off the screen; the next
  // create_window of the same label and url places and shows them again and its page
  // begins a new session (pages see a session begin and end: shell.js pageSession).
  bool keep_for_reuse = false;
};

class AppHandle {
 public:
  virtual ~AppHandle() = default;

  virtual bool has_window(std::string_view label) = 0;
  // These ignore a missing window and any failure. A closed window's label is free at
  // once; what its page sent before the close is still answered.
  virtual void close_window(std::string_view label) = 0;
  virtual void hide_window(std::string_view label) = 0;
  virtual void show_window(std::string_view label) = 0;
  virtual void focus_window(std::string_view label) = 0;
  // Error: the cause's text.
  virtual core::Result<void> create_window(const WindowOptions& options) = 0;

  // Emits an event to every window; payload_json is the payload's JSON text. Failures
  // are ignored. Events of one emitter keep their order.
  virtual void emit(std::string_view event, std::string payload_json) = 0;

  // Puts plain text on the clipboard. Error: the clipboard's text.
  virtual core::Result<void> write_clipboard_text(const std::string& text) = 0;

  // Returns once a window that hide_window hid is off the screen and what it covered has
  // been drawn again, so that a copy of the screen no longer shows it; at once when the
  // window is missing or was not on the screen.
  virtual void wait_until_off_screen(std::string_view) {}

  // False when transparent windows show black instead of what lies behind them (no
  // compositing manager runs). Shells without a screen keep the default.
  virtual bool screen_is_composited() { return true; }
};

}  // namespace vorlane
