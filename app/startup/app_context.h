// The application context: identity, package information, the window `main`, the window
// icon, the development settings, the update feed settings, the page bundle and the
// permission table, built once at start on a thread of its own.
#pragma once

#include "shell/app_context.h"
#include "shell/bundle/page_bundle.h"

namespace vorlane {

// Throws std::runtime_error when a fixed value does not parse (the development address,
// the version, a capability); with the values compiled in, it never does.
shell::AppContext build_app_context(shell::bundle::BundleTables bundle);

// The body of the context thread: builds the context from the bundle's tables and hands
// it back.
shell::AppContext context_thread_main(shell::bundle::BundleTables bundle);

// What the configuration names for building and developing the pages; the built program
// always serves the compiled-in bundle.
struct DevelopmentSettings {
  std::string frontend_dist;  // "../build", relative to the configuration
  std::string dev_url;        // "http://localhost:1420/"
  std::vector<std::string> before_commands;
};
DevelopmentSettings development_settings();
std::vector<std::string> bundle_icons();

// Accepts "http://host:port/path" with a non-empty host and a numeric port.
bool is_valid_dev_url(std::string_view url);

}  // namespace vorlane
