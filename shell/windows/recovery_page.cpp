// The sliding count of a window's web-process ends and the page shown in place of a page
// whose process keeps ending.
#include "shell/windows/recovery_page.h"

#include <fmt/format.h>

namespace shell::detail {

bool ProcessEnds::note(Clock::time_point now) {
  while (!ends_.empty() && now - ends_.front() >= kSpan) ends_.pop_front();
  ends_.push_back(now);
  return ends_.size() <= kReloadsAllowed;
}

namespace {

std::string html_escaped(std::string_view text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

}  // namespace

// Shown with the page's own address as its document address, so location.reload() asks
// for the page itself; nothing here needs the bridge.
std::string recovery_page(std::string_view reason) {
  return fmt::format(R"html(<!doctype html>
<html lang="en"><head><meta charset="utf-8"><meta name="color-scheme" content="light dark">
<title>Vorlane</title>
<style>
  body {{ font: 15px system-ui, sans-serif; margin: 0; height: 100vh; display: flex; align-items: center;
          justify-content: center; background: Canvas; color: CanvasText; }}
  main {{ max-width: 28em; text-align: center; }}
  button {{ font: inherit; padding: 0.5em 1.4em; cursor: pointer; }}
</style></head>
<body><main class="recovery">
  <h1>This page stopped working</h1>
  <p class="reason">{}</p>
  <button type="button" onclick="location.reload()">Reload</button>
</main></body></html>
)html",
                     html_escaped(reason));
}

}  // namespace shell::detail
