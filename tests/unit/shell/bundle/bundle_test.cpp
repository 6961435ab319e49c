// The page bundle and the asset lookup, over a bundle generated from tests/fixtures/page_build.
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "shell/bundle/asset_lookup.h"
#include "shell/bundle/page_bundle.h"
#include "tests/support/read_file.h"

// Supplies the tables of the bundle generated from the fixture build; each test builds its own
// PageBundle from them.
shell::bundle::BundleTables vorlane_fixture_bundle_tables();

namespace {

using shell::bundle::PageBundle;
namespace fs = std::filesystem;

const fs::path kFixture = fs::path(VORLANE_SOURCE_DIR) / "tests/fixtures/page_build";

// Bundle keys begin with "/", so the first character is dropped before joining. Joining an
// absolute path with std::filesystem's operator/ would replace kFixture entirely.
std::string read_fixture(const std::string& path) { return test_support::read_file(kFixture / path.substr(1)); }

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(PageBundle, EveryFileOfTheBuildComesBackUnchanged) {
  PageBundle bundle(vorlane_fixture_bundle_tables());
  std::size_t on_disk = 0;
  // Only regular files are counted, so directories do not raise the expected entry count; each
  // bool adds 0 or 1.
  for (const auto& e : fs::recursive_directory_iterator(kFixture)) on_disk += e.is_regular_file();
  // Equal counts, together with the loop that follows, show the bundle holds exactly the build's
  // files and that each one decompresses to the bytes on disk.
  ASSERT_EQ(bundle.entries().size(), on_disk);
  for (const auto& entry : bundle.entries()) {
    auto bytes = bundle.get(entry.path);
    ASSERT_TRUE(bytes) << entry.path;
    EXPECT_EQ(as_text(*bytes), read_fixture(std::string(entry.path))) << entry.path;
  }
  EXPECT_FALSE(bundle.get("/missing.html"));
  // Lookup is by exact key, so a path without its leading slash misses.
  EXPECT_FALSE(bundle.get("index.html")) << "keys begin with /";
}

// Identical files are stored once. Equal data pointers show the two entries share one compressed
// stream, not just equal bytes.
TEST(PageBundle, IdenticalFilesShareOneStream) {
  PageBundle bundle(vorlane_fixture_bundle_tables());
  const std::uint8_t* index = nullptr;
  const std::uint8_t* mobile = nullptr;
  for (const auto& entry : bundle.entries()) {
    if (entry.path == "/index.html") index = entry.stream.data();
    if (entry.path == "/mobile.html") mobile = entry.stream.data();
  }
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index, mobile);
}

// script_hashes gives one quoted sha256 value of kind "script" for each script of the page. They
// are ordered by path compared without regard to case, as the comment inside spells out.
TEST(PageBundle, ScriptHashesInCaseInsensitivePathOrder) {
  PageBundle bundle(vorlane_fixture_bundle_tables());
  auto hashes = bundle.script_hashes("/index.html");
  std::vector<std::string> values;
  for (const auto& h : hashes) {
    EXPECT_EQ(h.kind, "script");
    values.emplace_back(h.value);
  }
  // env.js, chunks/a.js, chunks/B.js, nodes/3….js: "a" before "B" despite byte order.
  EXPECT_EQ(values, (std::vector<std::string>{
                        "'sha256-4QYQT9InK5A+byJvBHs3thXs+xH/7tyYxGXcQfCmNmE='",
                        "'sha256-A37NHbOMIwwkh4fmD9e/wMsBAbGHtZU1tudIO+di01A='",
                        "'sha256-TWwwWqOGbB1WvrajsjlP6dxLPOXzdWojVxOe/vvZadA='",
                        "'sha256-XVKaQEITc3g+AD05JA7QcHvpxoyoRZgRmjnAGo8ubeU='",
                    }));
}

// One parameterized case: the request as sent, the bundle key it must resolve to, and the MIME
// type reported for that key.
struct LookupCase {
  const char* request;
  const char* key;
  const char* mime;
};

// Lets gtest name a failing case by its request string instead of dumping raw bytes.
std::ostream& operator<<(std::ostream& os, const LookupCase& c) { return os << '"' << c.request << '"'; }

class AssetLookup : public ::testing::TestWithParam<LookupCase> {};

TEST_P(AssetLookup, FindsTheFileAndItsType) {
  PageBundle bundle(vorlane_fixture_bundle_tables());
  const LookupCase& c = GetParam();
  auto asset = shell::bundle::resolve_asset(bundle, c.request);
  ASSERT_TRUE(asset);
  EXPECT_EQ(asset->key, c.key);
  EXPECT_EQ(asset->mime, c.mime);
  // The bytes must match the file under the resolved key rather than the request, which is what
  // shows a fallback really served /index.html.
  EXPECT_EQ(as_text(asset->bytes), read_fixture(c.key));
}

// The cases set out the rules. An empty request or "/" gives the start page. An extensionless name
// finds name.html or name/index.html. Escapes are decoded once, so %252E becomes the literal text
// %2E and misses. A path containing "..", written plainly or escaped, gets the start page instead
// of climbing.
INSTANTIATE_TEST_SUITE_P(
    Requests, AssetLookup,
    ::testing::Values(
        LookupCase{"/", "/index.html", "text/html"}, LookupCase{"", "/index.html", "text/html"},
        LookupCase{"/mobile", "/mobile.html", "text/html"}, LookupCase{"/mobile/", "/mobile.html", "text/html"},
        LookupCase{"/mobile.html", "/mobile.html", "text/html"}, LookupCase{"/docs", "/docs/index.html", "text/html"},
        LookupCase{"/docs/", "/docs/index.html", "text/html"},
        LookupCase{"/_app/immutable/nodes/3.Ab-9_xYz.js", "/_app/immutable/nodes/3.Ab-9_xYz.js", "text/javascript"},
        LookupCase{"/_app/immutable/style.css", "/_app/immutable/style.css", "text/css"},
        LookupCase{"/favicon.png", "/favicon.png", "image/png"},
        // Escapes are decoded once, before the search.
        LookupCase{"/_app/version%2Ejson", "/_app/version.json", "application/json"},
        LookupCase{"/_app/version%252Ejson", "/index.html", "text/html"},
        LookupCase{"%2F_app%2Fenv.js", "/_app/env.js", "text/javascript"},
        // Separators: backslash counts, empty and "." parts vanish, ".." is never resolved.
        LookupCase{"/_app\\env.js", "/_app/env.js", "text/javascript"},
        LookupCase{"/_app//./env.js", "/_app/env.js", "text/javascript"},
        LookupCase{"/_app/immutable/../env.js", "/index.html", "text/html"},
        LookupCase{"/../../../etc/passwd", "/index.html", "text/html"},
        LookupCase{"/%2e%2e/%2e%2e/etc/passwd", "/index.html", "text/html"},
        // Anything else gets the start page.
        LookupCase{"/nothing-here", "/index.html", "text/html"}, LookupCase{"/%ff%fe", "/index.html", "text/html"}));

// The buffer is sized from the encoder's worst-case bound, and size is passed in as capacity. The
// encoder sets size to the written length, which the resize then keeps. Quality is 5 with the
// default window.
std::vector<std::uint8_t> compress(const std::string& text) {
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data());
  out.resize(size);
  return out;
}

// Builds a bundle by hand from streams that are cut short, have a byte after their end, or are not
// brotli at all. Each must read as missing rather than as partial data, while a valid stream that
// spans several rounds must decode in full.
TEST(PageBundle, AStreamThatDoesNotDecompressCountsAsMissing) {
  const auto start = compress("start page");
  const auto big = compress(std::string(100000, 'x') + "end");  // several 4096-byte rounds
  auto truncated = big;
  truncated.resize(truncated.size() - 2);
  auto trailing = start;
  trailing.push_back(0);
  const std::vector<std::uint8_t> garbage{0xff, 0xff, 0xff, 0x00, 0x12};

  const shell::bundle::StoredEntry entries[] = {
      {"/big.html", big},           {"/garbage.html", garbage},     {"/index.html", start},
      {"/trailing.html", trailing}, {"/truncated.html", truncated},
  };
  PageBundle bundle({entries, {}});
  ASSERT_TRUE(bundle.get("/big.html"));
  // 100000 'x' plus "end" is 100003 bytes, so a decoder that stopped after any single round would
  // fail here.
  EXPECT_EQ(bundle.get("/big.html")->size(), 100003u);
  for (const char* path : {"/garbage.html", "/trailing.html", "/truncated.html"}) {
    EXPECT_FALSE(bundle.get(path)) << path;
    // Drops the five characters ".html" so resolve_asset looks up the extensionless name. The
    // stored stream does not decode, so the lookup falls back to the start page, which does.
    auto asset = shell::bundle::resolve_asset(bundle, std::string(path, std::strlen(path) - 5));
    ASSERT_TRUE(asset) << path;
    EXPECT_EQ(asset->key, "/index.html") << path;
  }
  const shell::bundle::StoredEntry broken_start[] = {{"/index.html", garbage}};
  // When the start page itself does not decode there is nothing to fall back to, and resolution
  // fails outright.
  EXPECT_FALSE(shell::bundle::resolve_asset(PageBundle({broken_start, {}}), "/"));
}

}  // namespace
