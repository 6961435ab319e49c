// The fixed configuration of the application and the assembly of its context.
#include "app/startup/app_context.h"

#include <chrono>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string_view>

#include "app/commands/screen_flow.h"
#include "app/startup/app_permissions.h"
#include "app/startup/update_feed.h"
#include "shell/bundle/asset_lookup.h"

namespace vorlane {

namespace {

constexpr std::string_view kVersion = "0.2.1";

[[noreturn]] void fail(const std::string& cause) {
  throw std::runtime_error("called `Result::unwrap()` on an `Err` value: " + cause);
}

// Major.minor.patch without leading zeros, an optional pre-release after "-".
bool is_semver(std::string_view v) {
  v = v.substr(0, v.find_first_of("-+"));
  int parts = 0;
  while (true) {
    std::size_t dot = v.find('.');
    std::string_view part = v.substr(0, dot);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string_view::npos) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    ++parts;
    if (dot == std::string_view::npos) break;
    v.remove_prefix(dot + 1);
  }
  return parts == 3;
}

// The application icon at 32 x 32 (icons/ holds it and the larger sizes as PNG files).
shell::Icon window_icon() {
  static constexpr std::uint8_t kRgba[] = {
#include "app/startup/window_icon_rgba.inc"
  };
  static_assert(sizeof kRgba == std::size_t{32} * 32 * 4);
  return {32, 32, std::vector<std::uint8_t>(std::begin(kRgba), std::end(kRgba))};
}

WindowOptions main_window() {
  WindowOptions w;
  w.label = "main";
  w.url = "index.html";
  w.title = "Vorlane - ZRA Invoice Scanner";
  w.width = 900;
  w.height = 700;
  w.min_width = 600;
  w.min_height = 500;
  // Shown once the scan page listens (its shortcut and the selection's events) and the kept
  // overlay has been drawn once unseen, so that a Ctrl+S pressed as soon as the window shows
  // is never lost and its overlay paints at once; a page that never says so is shown all the
  // same after a while.
  w.show_when_page_mounted = std::chrono::milliseconds(10000);
  return w;
}

nlohmann::json updater_settings() {
  return {{"endpoints", {kUpdateEndpoint}},
          {"pubkey", kUpdatePublicKey},
          {"windows", {{"installMode", kUpdateInstallMode}}}};
}

shell::AssetResolver serve_bundle(shell::bundle::BundleTables tables) {
  auto bundle = std::make_shared<const shell::bundle::PageBundle>(tables);
  return [bundle](std::string_view path) -> std::optional<shell::Asset> {
    auto found = shell::bundle::resolve_asset(*bundle, path);
    if (!found) return std::nullopt;
    return shell::Asset{std::move(found->bytes), std::move(found->mime)};
  };
}

}  // namespace

bool is_valid_dev_url(std::string_view url) {
  constexpr std::string_view kScheme = "http://";
  if (url.substr(0, kScheme.size()) != kScheme) return false;
  std::string_view authority = url.substr(kScheme.size());
  authority = authority.substr(0, authority.find('/'));
  std::size_t colon = authority.rfind(':');
  if (colon == std::string_view::npos || colon == 0) return false;
  std::string_view port = authority.substr(colon + 1);
  return !port.empty() && port.size() <= 5 && port.find_first_not_of("0123456789") == std::string_view::npos &&
         std::stoi(std::string(port)) <= 65535;
}

DevelopmentSettings development_settings() { return {"../build", "http://localhost:1420/", {}}; }

std::vector<std::string> bundle_icons() {
  return {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns", "icons/icon.ico"};
}

shell::AppContext build_app_context(shell::bundle::BundleTables bundle) {
  shell::AppContext context;
  context.product_name = "Vorlane";
  context.version = std::string(kVersion);
  context.identifier = "org.tolmira";
  context.windows.push_back({main_window(), true});
  // Built once main has loaded, so that even the first selection finds its overlay ready.
  context.windows.push_back({vorlane::screen::overlay_window(), false, true});
  if (!is_valid_dev_url(development_settings().dev_url)) fail("invalid development address");
  context.plugin_settings["updater"] = updater_settings();
  context.assets = serve_bundle(bundle);
  if (!is_semver(kVersion)) fail("invalid version");
  context.package = {"Vorlane", std::string(kVersion), "A ZRA QR code Scanner", "vorlane"};

  auto table = build_permission_table();
  if (!table) fail(table.error());
  auto permissions = std::make_shared<const shell::acl::PermissionTable>(std::move(*table));
  context.permissions = permissions;
  // The bridge serves our own pages only, so every call it checks is of our origin.
  context.permits = [permissions](std::string_view window_label, std::string_view command) {
    return shell::acl::check_call(*permissions, command, window_label, shell::acl::PageOrigin::App).kind ==
           shell::acl::AclDecision::Kind::Allowed;
  };
  context.window_icon = window_icon();
  return context;
}

shell::AppContext context_thread_main(shell::bundle::BundleTables bundle) { return build_app_context(bundle); }

}  // namespace vorlane
