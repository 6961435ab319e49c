// Walks the page build and prepares every file for the generated bundle source.
#include "tools/bundlegen/collect.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>

#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/sha.h>

namespace bundlegen {

namespace fs = std::filesystem;

namespace {

// The whole file as bytes; a file that cannot be opened throws with its path.
std::vector<std::uint8_t> read_file(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> brotli_compress(const std::vector<std::uint8_t>& content, const fs::path& file) {
  // Brotli's worst-case bound plus slack. `size` goes in as the buffer capacity and comes back as
  // the compressed length, hence the resize.
  std::vector<std::uint8_t> out(BrotliEncoderMaxCompressedSize(content.size()) + 16);
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, content.size(),
                             content.data(), &size, out.data())) {
    throw std::runtime_error("cannot compress " + file.string());
  }
  out.resize(size);
  return out;
}

// Each part of the path relative to root is prefixed with '/', so root/a/b.js becomes "/a/b.js"
// whatever the platform's separator.
std::string bundle_path(const fs::path& root, const fs::path& file) {
  std::string path;
  for (const auto& part : fs::relative(file, root)) path += "/" + part.string();
  return path;
}

std::string lower(std::string s) {
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return s;
}

// The suffix test ignores case, so "/x.JS" counts as a script.
bool is_script(const std::string& path) { return path.size() > 3 && lower(path.substr(path.size() - 3)) == ".js"; }

}  // namespace

std::string csp_script_hash(const std::vector<std::uint8_t>& content) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(content.data(), content.size(), digest);
  // Base64 of the 32-byte digest needs 4 * 11 = 44 characters plus the NUL that EVP_EncodeBlock
  // writes; n is 44.
  unsigned char b64[4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1];
  int n = EVP_EncodeBlock(b64, digest, SHA256_DIGEST_LENGTH);
  return "'sha256-" + std::string(reinterpret_cast<const char*>(b64), static_cast<std::size_t>(n)) + "'";
}

CollectedBundle collect_bundle(const fs::path& root) {
  // The map orders files by bundle path, so the streams and file list come out in the same order
  // on every run.
  std::map<std::string, fs::path> by_path;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) by_path.emplace(bundle_path(root, entry.path()), entry.path());
  }

  CollectedBundle bundle;
  std::map<std::vector<std::uint8_t>, std::size_t> stream_of_content;
  std::vector<std::pair<std::string, std::string>> scripts;  // path, hash
  for (const auto& [path, file] : by_path) {
    std::vector<std::uint8_t> content = read_file(file);
    if (is_script(path)) scripts.emplace_back(path, csp_script_hash(content));
    // Streams are keyed by full content: identical files share one compressed stream, whose index
    // is the stream count before the push.
    auto [it, fresh] = stream_of_content.emplace(content, bundle.streams.size());
    if (fresh) bundle.streams.push_back(brotli_compress(content, file));
    bundle.files.push_back({path, it->second});
  }

  // Script hashes are ordered by lower-cased path; the stable sort keeps the map's byte order
  // among paths that differ only in case.
  std::stable_sort(scripts.begin(), scripts.end(),
                   [](const auto& a, const auto& b) { return lower(a.first) < lower(b.first); });
  for (auto& [path, hash] : scripts) bundle.script_hashes.push_back(std::move(hash));
  return bundle;
}

}  // namespace bundlegen
