/*
 * Resolves the per-user XDG folders again on each call. An absolute variable wins; otherwise a
 * fallback is placed under the home folder. The home comes from an absolute $HOME or, failing
 * that, the password entry of the real user ID.
 */
#include "platform/folders/folders.h"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace platform::folders {

namespace {

core::Result<std::filesystem::path> home() {
  if (const char* h = std::getenv("HOME"); h != nullptr && h[0] == '/') return std::filesystem::path(h);
  if (const passwd* pw = getpwuid(getuid()); pw != nullptr && pw->pw_dir != nullptr && pw->pw_dir[0] == '/') {
    return std::filesystem::path(pw->pw_dir);
  }
  return core::err("unknown path");
}

// Relative values are ignored, as the XDG rules ask.
core::Result<std::filesystem::path> from_env(const char* var, const char* fallback) {
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  auto h = home();
  // A missing home is the only error here, and it passes straight through unchanged.
  if (!h) return h;
  return *h / fallback;
}

}  // namespace

core::Result<std::filesystem::path> data_home() { return from_env("XDG_DATA_HOME", ".local/share"); }
core::Result<std::filesystem::path> state_home() { return from_env("XDG_STATE_HOME", ".local/state"); }
core::Result<std::filesystem::path> cache_home() { return from_env("XDG_CACHE_HOME", ".cache"); }

}  // namespace platform::folders
