// The application context: fixed identity and window, update feed settings, the bundle
// behind the asset resolver and the permission check behind `permits`.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "app/startup/app_context.h"
#include "platform/image/image.h"

// Every test passes these tables to build_app_context, and the asset and permission checks read
// from them.
shell::bundle::BundleTables vorlane_fixture_bundle_tables();

namespace {

TEST(AppContext, HoldsTheFixedConfiguration) {
  shell::AppContext c = vorlane::build_app_context(vorlane_fixture_bundle_tables());
  EXPECT_EQ(c.product_name, "Vorlane");
  EXPECT_EQ(c.version, "0.2.1");
  EXPECT_EQ(c.identifier, "org.tolmira");
  EXPECT_EQ(c.package.name, "Vorlane");
  EXPECT_EQ(c.package.version, "0.2.1");
  EXPECT_EQ(c.package.description, "A ZRA QR code Scanner");
  EXPECT_EQ(c.package.short_name, "vorlane");

  // Index 0 is the main window, created at start. Index 1 is the overlay, which is only prepared.
  ASSERT_EQ(c.windows.size(), 2u);
  const auto& w = c.windows[0].options;
  EXPECT_TRUE(c.windows[0].create);
  EXPECT_FALSE(c.windows[0].prepare);
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Vorlane - ZRA Invoice Scanner");
  // 29 is the byte count when the title uses a plain ASCII hyphen. A typographic dash takes three
  // bytes and would change it.
  EXPECT_EQ(w.title.size(), 29u);
  EXPECT_EQ(w.width, 900);
  EXPECT_EQ(w.height, 700);
  EXPECT_EQ(w.min_width, 600);
  EXPECT_EQ(w.min_height, 500);
  // Both coordinates test false, so no starting position is set.
  EXPECT_FALSE(w.x || w.y);
  EXPECT_TRUE(w.decorations && w.resizable && w.visible && w.focused);
  EXPECT_FALSE(w.transparent || w.always_on_top || w.skip_taskbar || w.keep_for_reuse);

  // The overlay is not opened at start, only built ahead in main's web process.
  const auto& overlay = c.windows[1];
  EXPECT_FALSE(overlay.create);
  EXPECT_TRUE(overlay.prepare);
  EXPECT_EQ(overlay.options.label, "region-selector");
  EXPECT_EQ(overlay.options.url, "/selector");
  EXPECT_EQ(overlay.options.share_process_with, "main");
  EXPECT_TRUE(overlay.options.keep_for_reuse && overlay.options.transparent);

  EXPECT_EQ(c.window_icon.width, 32);
  EXPECT_EQ(c.window_icon.height, 32);
  // 32 × 32 pixels at 4 RGBA bytes each gives 4096 bytes.
  EXPECT_EQ(c.window_icon.rgba.size(), 4096u);
}

// The compiled-in window icon and the installed ones are one drawing; a redraw that
// forgets one of them shows two different icons on a desktop.
TEST(AppContext, WindowIconIsThePackagedIconOfItsSize) {
  // VORLANE_SOURCE_DIR roots the path at the source tree, so the test reads the installed icon
  // file itself.
  std::ifstream file(std::filesystem::path(VORLANE_SOURCE_DIR) / "app/desktop/icons/32x32.png", std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  auto packaged = platform::image::decode(bytes);
  ASSERT_TRUE(packaged.ok()) << packaged.error();
  ASSERT_EQ(packaged->width, 32u);
  ASSERT_EQ(packaged->height, 32u);
  shell::AppContext c = vorlane::build_app_context(vorlane_fixture_bundle_tables());
  EXPECT_TRUE(c.window_icon.rgba == packaged->pixels);
  // Not a flat placeholder: the tile's corners are clear, its middle opaque.
  EXPECT_EQ(c.window_icon.rgba[3], 0);
  // Byte 3 is the alpha of the top-left pixel. (16 * 32 + 16) * 4 + 3 = 2115 is the alpha of the
  // pixel at row 16, column 16.
  EXPECT_EQ(c.window_icon.rgba[(16 * 32 + 16) * 4 + 3], 255);
}

TEST(AppContext, CarriesTheUpdateFeedSettings) {
  shell::AppContext c = vorlane::build_app_context(vorlane_fixture_bundle_tables());
  // The updater is the only plugin given settings.
  ASSERT_EQ(c.plugin_settings.size(), 1u);
  const auto& updater = c.plugin_settings.at("updater");
  ASSERT_EQ(updater.at("endpoints").size(), 1u);
  const std::string endpoint = updater.at("endpoints")[0];
  EXPECT_EQ(endpoint.rfind("https://", 0), 0u) << endpoint;
  EXPECT_TRUE(endpoint.ends_with("/updates/latest.json")) << endpoint;
  EXPECT_EQ(updater.at("pubkey").get<std::string>().size(), 152u);
  // The whole object is compared, so the updater's Windows settings hold installMode and nothing
  // else.
  EXPECT_EQ(updater.at("windows"), nlohmann::json({{"installMode", "passive"}}));
}

TEST(AppContext, ServesTheBundleAndChecksWindows) {
  shell::AppContext c = vorlane::build_app_context(vorlane_fixture_bundle_tables());
  // "/" resolves to the HTML entry page, and each asset reports its own MIME type.
  auto root = c.assets("/");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->mime, "text/html");
  EXPECT_NE(std::string(root->bytes.begin(), root->bytes.end()).find("start"), std::string::npos);
  auto script = c.assets("/_app/env.js");
  ASSERT_TRUE(script);
  EXPECT_EQ(script->mime, "text/javascript");

  // Permissions depend on the window label. The main window may check for updates and the overlay
  // may not, though the overlay may still emit events.
  EXPECT_TRUE(c.permits("main", "plugin:updater|check"));
  EXPECT_FALSE(c.permits("region-selector", "plugin:updater|check"));
  EXPECT_TRUE(c.permits("region-selector", "plugin:event|emit"));
  ASSERT_TRUE(c.permissions);
  EXPECT_EQ(c.permissions->group_scopes.at("opener").size(), 4u);
}

TEST(AppContext, DevelopmentSettings) {
  auto dev = vorlane::development_settings();
  EXPECT_EQ(dev.frontend_dist, "../build");
  EXPECT_TRUE(vorlane::is_valid_dev_url(dev.dev_url)) << dev.dev_url;
  EXPECT_TRUE(dev.before_commands.empty());
  EXPECT_EQ(vorlane::bundle_icons().size(), 5u);
  // A valid dev url needs the http scheme, a host and a numeric port. Each bad text breaks one
  // rule: no scheme, empty host, no port, port 99999, a non-digit port, or https.
  for (const char* bad : {"localhost:1420/", "http://:1420/", "http://localhost/", "http://localhost:99999/",
                          "http://localhost:14x0/", "https://localhost:1420/"}) {
    EXPECT_FALSE(vorlane::is_valid_dev_url(bad)) << bad;
  }
}

}  // namespace
