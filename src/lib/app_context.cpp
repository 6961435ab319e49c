// Identity, package information, the window `main`, the window icon and, until the page
// bundle is in, a built-in start page that calls the real bridge.
#include "src/lib/app_context.h"

#include <string_view>

namespace vorlane {

namespace {

// Shows the answer of check_permissions and the payload text of every event received.
constexpr std::string_view kStartPage = R"HTML(<!doctype html>
<html lang="en">
<head><meta charset="utf-8"><title>Vorlane</title></head>
<body>
<h1>Vorlane</h1>
<p>Permissions: <code id="permissions">waiting</code></p>
<ol id="events"></ol>
<script>
  const bridge = window.__VORLANE__;
  const deliver = bridge.deliver;
  bridge.deliver = (event, payload) => {
    const item = document.createElement("li");
    item.dataset.event = event;
    item.textContent = payload;
    document.getElementById("events").appendChild(item);
    deliver(event, payload);
  };
  bridge.invoke("check_permissions", {}).then(
    (report) => { document.getElementById("permissions").textContent = JSON.stringify(report); },
    (error) => { document.getElementById("permissions").textContent = "error: " + error; });
</script>
</body>
</html>
)HTML";

std::optional<shell::Asset> serve_start_page(std::string_view) {
  return shell::Asset{std::vector<std::uint8_t>(kStartPage.begin(), kStartPage.end()), "text/html"};
}

// 32 x 32 RGBA: a blue tile with a light square inside.
shell::Icon window_icon() {
  shell::Icon icon{32, 32, std::vector<std::uint8_t>(32 * 32 * 4)};
  for (int y = 0; y < 32; ++y) {
    for (int x = 0; x < 32; ++x) {
      const bool inner = x >= 10 && x < 22 && y >= 10 && y < 22;
      std::uint8_t* px = &icon.rgba[static_cast<std::size_t>(y * 32 + x) * 4];
      px[0] = inner ? 240 : 31;
      px[1] = inner ? 246 : 111;
      px[2] = inner ? 252 : 235;
      px[3] = 255;
    }
  }
  return icon;
}

vorlane::WindowOptions main_window() {
  vorlane::WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Vorlane - ZRA Invoice Scanner";
  w.width = 900;
  w.height = 700;
  w.min_width = 600;
  w.min_height = 500;
  return w;
}

}  // namespace

shell::AppContext build_app_context() {
  shell::AppContext context;
  context.product_name = "Vorlane";
  context.version = "0.2.1";
  context.identifier = "org.tolmira";
  context.windows.push_back({main_window(), true});
  context.assets = serve_start_page;
  context.window_icon = window_icon();
  context.package = {"Vorlane", "0.2.1", "A ZRA QR code Scanner", "vorlane"};
  return context;
}

shell::AppContext context_thread_main() { return build_app_context(); }

}  // namespace vorlane
