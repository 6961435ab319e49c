// The update plug-in's work: check the feed for a higher version, then download, verify
// and install the update that a check found. The transfers hold no thread; the signature
// check and the file work run on the runtime's blocking pool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "core/result.h"
#include "shell/updater/feed_client.h"
#include "shell/updater/manifest.h"
#include "shell/updater/semver.h"

namespace core {
class Runtime;
}

namespace shell::updater {

// The "updater" settings of the application configuration.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  std::string pubkey;
  std::string install_mode = "passive";
};

// What differs between the running application and a test.
struct UpdaterEnvironment {
  FeedClientSettings http;
  std::vector<std::string> targets = kLinuxTargets;
  // The file an update replaces; an error (the program was started through the loader)
  // is the failure of every installation.
  core::Result<std::filesystem::path> executable = std::filesystem::path();
  // Asked for after a successful installation, on the blocking pool; it returns once the
  // new program has started. Its error reaches the page, the previous executable is put
  // back and the application keeps running.
  std::function<core::Result<void>()> restart;
};

class Updater {
 public:
  Updater(UpdaterSettings settings, SemVer current, UpdaterEnvironment env);

  // JSON text: null, or the update's description for the pages. Error: the failure text.
  boost::asio::awaitable<core::Result<std::string>> check(core::Runtime& runtime);

  // on_event receives each progress message as JSON text. Error: the failure text; after a
  // failure nothing has been installed and the application keeps running.
  boost::asio::awaitable<core::Result<void>> download_and_install(core::Runtime& runtime, std::uint64_t rid,
                                                                  std::function<void(std::string)> on_event);

 private:
  boost::asio::awaitable<core::Result<std::optional<Manifest>>> fetch_manifest(core::Runtime& runtime);

  UpdaterSettings settings_;
  SemVer current_;
  UpdaterEnvironment env_;
  std::mutex mutex_;
  std::map<std::uint64_t, Download> found_;  // by rid
  std::uint64_t next_rid_ = 1;
};

}  // namespace shell::updater
