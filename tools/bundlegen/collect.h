// Reads a page build folder into bundle form: each file keyed by its path below the folder,
// Brotli-compressed, identical contents sharing one stream, and the ".js" script hashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace bundlegen {

struct CollectedFile {
  std::string path;        // "/_app/env.js"
  std::size_t stream = 0;  // index into CollectedBundle::streams
};

struct CollectedBundle {
  std::vector<CollectedFile> files;                // sorted bytewise by path
  std::vector<std::vector<std::uint8_t>> streams;  // Brotli streams, one per distinct content
  std::vector<std::string> script_hashes;          // "'sha256-…'", js paths compared case-insensitively
};

// Throws std::runtime_error naming the file that could not be read or compressed.
CollectedBundle collect_bundle(const std::filesystem::path& root);

// "'sha256-" + Base64 of the SHA-256 digest + "'".
std::string csp_script_hash(const std::vector<std::uint8_t>& content);

}  // namespace bundlegen
