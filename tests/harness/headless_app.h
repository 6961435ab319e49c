// The harness's stand-in for the shell: no windows; events printed as JSON lines; the
// clipboard through xclip when a display is set.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "shell/api/app_handle.h"

namespace harness {

class HeadlessApp final : public vorlane::AppHandle {
 public:
  // One output line given in pieces, so that a long payload is not copied into the line.
  using LineSink = std::function<void(std::initializer_list<std::string_view>)>;
  explicit HeadlessApp(LineSink sink) : sink_(std::move(sink)) {}

  bool has_window(std::string_view) override { return false; }
  void close_window(std::string_view) override {}
  void hide_window(std::string_view) override {}
  void show_window(std::string_view) override {}
  void focus_window(std::string_view) override {}
  core::Result<void> create_window(const vorlane::WindowOptions&) override;
  void emit(std::string_view event, std::string payload_json) override;
  core::Result<void> write_clipboard_text(const std::string& text) override;

 private:
  LineSink sink_;
};

}  // namespace harness
