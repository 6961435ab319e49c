// The shell's AppHandle: every call hops to the main thread and waits there.
#pragma once

#include "shell/api/app_handle.h"
#include "shell/bridge/event_hub.h"
#include "shell/windows/window_registry.h"

namespace shell::detail {

// Every override except emit blocks until the main thread has run it, so one caller's steps take
// effect in order; emit hands the event straight to the EventHub.
class GtkAppHandle final : public vorlane::AppHandle {
 public:
  GtkAppHandle(WindowRegistry& windows, EventHub& events) : windows_(windows), events_(events) {}

  bool has_window(std::string_view label) override;
  void close_window(std::string_view label) override;
  void hide_window(std::string_view label) override;
  void wait_until_off_screen(std::string_view label) override;
  void show_window(std::string_view label) override;
  void focus_window(std::string_view label) override;
  core::Result<void> create_window(const vorlane::WindowOptions& options) override;
  void emit(std::string_view event, std::string payload_json) override;
  core::Result<void> write_clipboard_text(const std::string& text) override;
  bool screen_is_composited() override;

 private:
  // Borrowed, not owned: the registry and hub must outlive this handle, as they do in App::Impl,
  // where both are declared before it.
  WindowRegistry& windows_;
  EventHub& events_;
};

}  // namespace shell::detail
