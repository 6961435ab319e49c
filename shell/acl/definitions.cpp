// The built-in permission groups. Only the commands the shell knows of are listed; what the
// application grants is decided by its capabilities.
#include "shell/acl/definitions.h"

namespace shell::acl {

namespace {

// Builds the table once for builtin_groups. Each initializer gives, in field order, the group
// name, the command group used in "plugin:<group>|<command>", the commands, the default set and
// the scope permissions.
std::vector<PermissionGroup> make_groups() {
  std::vector<PermissionGroup> g;
  // The "core" group has no commands of its own. Its default set holds only qualified references,
  // which expand resolves elsewhere: "core:path:default" splits at the last colon into group
  // "core:path" and set "default". "core:default" therefore pulls in every listed core group's
  // default.
  g.push_back(
      {"core",
       "",
       {},
       {"core:path:default", "core:event:default", "core:window:default", "core:webview:default", "core:app:default",
        "core:image:default", "core:resources:default", "core:menu:default", "core:tray:default"},
       {}});
  // The default set here covers only some of the commands. Commands such as app_show or
  // remove_data_store get an allow or deny permission but must be granted by name. "shell_version"
  // becomes "allow-shell-version" through permission_name.
  g.push_back({"core:app",
               "app",
               {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "version", "shell_version",
                "app_show", "app_hide", "default_window_icon", "set_app_theme", "set_dock_visibility",
                "fetch_data_store_identifiers", "remove_data_store"},
               {"allow-version", "allow-name", "allow-shell-version", "allow-identifier", "allow-bundle-type",
                "allow-register-listener", "allow-remove-listener"},
               {}});
  g.push_back({"core:event",
               "event",
               {"emit", "emit_to", "listen", "unlisten"},
               {"allow-listen", "allow-unlisten", "allow-emit", "allow-emit-to"},
               {}});
  g.push_back({"core:image",
               "image",
               {"from_bytes", "from_path", "new", "rgba", "size"},
               {"allow-new", "allow-from-bytes", "allow-from-path", "allow-rgba", "allow-size"},
               {}});
  // Menu commands are kept in a named list so the loop below can add an "allow-" entry for each
  // one to the default set.
  const std::vector<std::string_view> menu{"append",
                                           "create_default",
                                           "get",
                                           "insert",
                                           "is_checked",
                                           "is_enabled",
                                           "items",
                                           "new",
                                           "popup",
                                           "prepend",
                                           "remove",
                                           "remove_at",
                                           "set_accelerator",
                                           "set_as_app_menu",
                                           "set_as_help_menu_for_nsapp",
                                           "set_as_window_menu",
                                           "set_as_windows_menu_for_nsapp",
                                           "set_checked",
                                           "set_enabled",
                                           "set_icon",
                                           "set_text",
                                           "text"};
  // The default set starts empty and is filled after all groups are pushed.
  g.push_back({"core:menu", "menu", menu, {}, {}});
  // No default is written here; the loop below fills it with one allow permission per command.
  g.push_back({"core:path",
               "path",
               {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"},
               {},
               {}});
  // "close" gives "allow-close", the only member of this group's default.
  g.push_back({"core:resources", "resources", {"close"}, {"allow-close"}, {}});
  g.push_back({"core:tray",
               "tray",
               {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_menu",
                "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"},
               {},
               {}});
  g.push_back(
      {"core:webview",
       "webview",
       {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size", "create_webview",
        "create_webview_window", "webview_close", "webview_hide", "webview_show", "set_webview_size",
        "set_webview_position", "set_webview_focus", "set_webview_zoom", "clear_all_browsing_data", "reparent"},
       {"allow-get-all-webviews", "allow-webview-position", "allow-webview-size", "allow-internal-toggle-devtools"},
       {}});
  // Window queries read state and change nothing. They make up the whole window default set, while
  // the commands that change windows must be granted by name.
  const std::vector<std::string_view> window_queries{"available_monitors",
                                                     "current_monitor",
                                                     "cursor_position",
                                                     "get_all_windows",
                                                     "inner_position",
                                                     "inner_size",
                                                     "internal_toggle_maximize",
                                                     "is_always_on_top",
                                                     "is_closable",
                                                     "is_decorated",
                                                     "is_enabled",
                                                     "is_focused",
                                                     "is_fullscreen",
                                                     "is_maximizable",
                                                     "is_maximized",
                                                     "is_minimizable",
                                                     "is_minimized",
                                                     "is_resizable",
                                                     "is_visible",
                                                     "monitor_from_point",
                                                     "outer_position",
                                                     "outer_size",
                                                     "primary_monitor",
                                                     "scale_factor",
                                                     "theme",
                                                     "title"};
  // The full command list starts as a copy of the queries, so every query also has its own allow
  // and deny permission.
  std::vector<std::string_view> window_commands = window_queries;
  // Each command that changes a window is appended after the queries. This gives it "allow-" and
  // "deny-" permissions, e.g. "set_always_on_top" gives "allow-set-always-on-top", but it is kept
  // out of the default set.
  for (std::string_view c : {"create",
                             "close",
                             "destroy",
                             "hide",
                             "show",
                             "set_size",
                             "set_position",
                             "set_focus",
                             "maximize",
                             "minimize",
                             "unmaximize",
                             "unminimize",
                             "set_title",
                             "set_always_on_top",
                             "set_decorations",
                             "set_fullscreen",
                             "set_resizable",
                             "set_icon",
                             "set_skip_taskbar",
                             "start_dragging",
                             "center"}) {
    window_commands.push_back(c);
  }
  // The default set is left empty here and filled from window_queries by the loop below.
  g.push_back({"core:window", "window", window_commands, {}, {}});
  // With no default set, "clipboard-manager:default" expands to nothing without error, so each
  // clipboard command must be granted by name.
  g.push_back({"clipboard-manager",
               "clipboard-manager",
               {"write_text", "read_text", "write_html", "write_image", "read_image", "clear"},
               {},
               {}});
  g.push_back({"dialog",
               "dialog",
               {"ask", "confirm", "message", "save", "open"},
               {"allow-ask", "allow-confirm", "allow-message", "allow-save", "allow-open"},
               {}});
  g.push_back({"log", "log", {"log"}, {"allow-log"}, {}});
  // "allow-default-urls" is both a scope permission and a member of the default set.
  // expand_in_group checks scopes before commands, so the default adds these four URL patterns to
  // the "opener" command group. open_path is not in the default.
  g.push_back({"opener",
               "opener",
               {"open_url", "open_path", "reveal_item_in_dir"},
               {"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"},
               {{"allow-default-urls", {"mailto:*", "tel:*", "http://*", "https://*"}}}});
  g.push_back({"process", "process", {"exit", "restart"}, {"allow-exit", "allow-restart"}, {}});
  // The default lists one allow permission for each of the four commands.
  g.push_back({"updater",
               "updater",
               {"check", "download", "install", "download_and_install"},
               {"allow-check", "allow-download", "allow-install", "allow-download-and-install"},
               {}});

  // Default sets that allow every command listed (for the window: its queries).
  for (auto& group : g) {
    // Fills the default sets left empty above. For these three groups every command is allowed by
    // default, e.g. "core:tray:default" includes "allow-set-visible".
    if (group.name == "core:menu" || group.name == "core:path" || group.name == "core:tray") {
      for (std::string_view c : group.commands) group.default_set.push_back(permission_name("allow", c));
    }
    // Only the queries are added, so "core:window:default" allows "allow-title" but not
    // "allow-close".
    if (group.name == "core:window") {
      for (std::string_view c : window_queries) group.default_set.push_back(permission_name("allow", c));
    }
  }
  return g;
}

}  // namespace

// Copies `verb`, adds a dash, then copies the command with each underscore changed to a dash:
// ("deny", "remove_at") gives "deny-remove-at". No other characters change.
std::string permission_name(std::string_view verb, std::string_view command) {
  std::string name(verb);
  name += '-';
  for (char c : command) name += c == '_' ? '-' : c;
  return name;
}

// The function-local static is built on the first call; C++ makes that initialisation thread-safe.
// The returned span views that vector, which lives until the program ends, so callers may keep
// pointers into it.
std::span<const PermissionGroup> builtin_groups() {
  static const std::vector<PermissionGroup> groups = make_groups();
  return groups;
}

}  // namespace shell::acl
