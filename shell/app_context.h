// The read-only record the shell is started with: who the application is, which windows
// it opens, how its pages are served and which plug-in commands each window may call.
// GTK-free, so that the application side can build it.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/acl/permission_table.h"
#include "shell/api/app_handle.h"

namespace shell {

// One answer of the asset protocol.
struct Asset {
  std::vector<std::uint8_t> bytes;
  std::string mime;  // e.g. "text/html", "text/javascript"
};

// Called on the main thread for every app://localhost request with the request's path as
// it stands in the address (still percent-encoded, begins with "/"). None: not found.
using AssetResolver = std::function<std::optional<Asset>(std::string_view path)>;

// May the window of this label call this "plugin:<group>|<command>"?
using PermissionCheck = std::function<bool(std::string_view window_label, std::string_view command)>;

struct PackageInfo {
  std::string name;
  std::string version;
  std::string description;
  std::string short_name;
};

struct WindowConfig {
  vorlane::WindowOptions options;
  bool create = true;  // opened when the application starts
  // Not opened at start, but built off the screen beside the window named by its
  // share_process_with, and drawn once unseen before that window first shows, so that its
  // first opening only shows it. Needs keep_for_reuse.
  bool prepare = false;
};

struct Icon {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes, rows top to bottom
};

struct AppContext {
  std::string product_name;
  std::string version;
  std::string identifier;  // names the per-user folders
  PackageInfo package;
  // The first window opened at start is the one a WebDriver session drives (automation build).
  std::vector<WindowConfig> windows;
  AssetResolver assets;
  Icon window_icon;
  // Unset: every plug-in command may be called from every window.
  PermissionCheck permits;
  // The table behind `permits`; plug-ins read their scopes from it (the opener's URLs).
  std::shared_ptr<const acl::PermissionTable> permissions;
  // Settings of the plug-ins by name ("updater").
  nlohmann::json plugin_settings = nlohmann::json::object();
};

}  // namespace shell
