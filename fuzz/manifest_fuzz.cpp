// Fuzzes the update manifest: the manifest reader and the download choice on the whole
// input, and, on its first two lines, versions and dates alone. A version written out
// reads back equal; precedence is an order (reflexive, antisymmetric).
#include <compare>
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/fault.h"
#include "shell/updater/manifest.h"
#include "shell/updater/semver.h"

namespace {

using shell::updater::SemVer;
using vorlane::fuzz::fault;

// Writes the version out, parses it back, and requires all five fields equal and the version to
// compare equal to itself.
void check_version(const SemVer& v) {
  const std::string text = v.to_string();
  auto again = SemVer::parse(text);
  if (!again) fault("a written version does not parse", text);
  if (again->major != v.major || again->minor != v.minor || again->patch != v.patch || again->pre != v.pre ||
      again->build != v.build) {
    fault("a written version reads back another", text);
  }
  if (shell::updater::compare(v, v) != std::strong_ordering::equal) fault("a version is not equal to itself", text);
}

// If 1.0.0-alpha compares less than 1.0.0, the reverse comparison must be greater; an equal result
// must be equal both ways.
void check_order(const SemVer& a, const SemVer& b) {
  const auto ab = shell::updater::compare(a, b);
  const auto ba = shell::updater::compare(b, a);
  if ((ab == std::strong_ordering::less) != (ba == std::strong_ordering::greater) ||
      (ab == std::strong_ordering::equal) != (ba == std::strong_ordering::equal)) {
    fault("precedence is not antisymmetric", a.to_string() + " vs " + b.to_string());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto manifest = shell::updater::parse_manifest(text)) {
    check_version(manifest->version);
    // A manifest may keep only a publication date that check_rfc3339 accepts.
    if (manifest->pub_date && !shell::updater::check_rfc3339(*manifest->pub_date)) {
      fault("a manifest kept a date it refuses", *manifest->pub_date);
    }
    (void)shell::updater::select_download(*manifest, shell::updater::kLinuxTargets);
    (void)shell::updater::select_download(*manifest, shell::updater::kWindowsTargets);
  }
  // For "1.2.3\n1.2.4-rc", first is "1.2.3" and second is "1.2.4-rc". Without a newline, rest and
  // second are empty.
  const auto [first, rest] = vorlane::fuzz::split_first_line(text);
  const auto second = vorlane::fuzz::split_first_line(rest).first;
  (void)shell::updater::check_rfc3339(first);
  auto a = SemVer::parse(first);
  auto b = SemVer::parse(second);
  if (a) check_version(*a);
  // The order is checked only when both lines parse as versions.
  if (a && b) check_order(*a, *b);
  return 0;
}
