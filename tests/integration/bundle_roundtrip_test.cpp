// Every file of the real page build (ui/build) comes back byte for byte from the bundle
// compiled into the program, with a script hash for each ".js" file.
#include <filesystem>
#include <iterator>
#include <set>

#include <gtest/gtest.h>

#include "shell/bundle/asset_lookup.h"
#include "shell/bundle/page_bundle.h"
#include "tests/support/read_file.h"

shell::bundle::BundleTables vorlane_page_bundle_tables();

namespace {

namespace fs = std::filesystem;

// Walks every regular file under ui/build and checks it against the bundle, then compares the two
// path sets, so a file missing on either side fails. It also counts one script hash per ".js" file
// and checks that page routes, including an unknown one, resolve to HTML.
TEST(RealPageBundle, HoldsEveryFileOfThePageBuild) {
  const fs::path build = fs::path(VORLANE_SOURCE_DIR) / "ui/build";
  shell::bundle::PageBundle bundle(vorlane_page_bundle_tables());

  std::set<std::string> on_disk;
  std::size_t scripts = 0;
  for (const auto& entry : fs::recursive_directory_iterator(build)) {
    if (!entry.is_regular_file()) continue;
    // The bundle key is the path relative to ui/build with forward slashes and a leading slash, so
    // ui/build/assets/app.js is looked up as "/assets/app.js".
    std::string path = "/" + fs::relative(entry.path(), build).generic_string();
    on_disk.insert(path);
    // The bool adds 1 for each ".js" file; the count must match the hashes that index.html gets.
    scripts += entry.path().extension() == ".js";
    auto stored = bundle.get(path);
    ASSERT_TRUE(stored) << path;
    EXPECT_EQ(std::string(stored->begin(), stored->end()), test_support::read_file(entry.path())) << path;
  }
  std::set<std::string> in_bundle;
  for (const auto& e : bundle.entries()) in_bundle.emplace(e.path);
  // Set equality also catches bundle entries that have no file on disk.
  EXPECT_EQ(in_bundle, on_disk);

  auto hashes = bundle.script_hashes("/index.html");
  EXPECT_EQ(hashes.size(), scripts);
  for (const auto& h : hashes) EXPECT_EQ(h.value.size(), 53u) << h.value;

  // "/nothing-here" has no file of its own, yet it must still resolve to an HTML asset, as the
  // named routes do.
  for (const char* route : {"/", "/mobile", "/settings", "/selector", "/nothing-here"}) {
    auto asset = shell::bundle::resolve_asset(bundle, route);
    ASSERT_TRUE(asset) << route;
    EXPECT_EQ(asset->mime, "text/html") << route;
  }
}

}  // namespace
