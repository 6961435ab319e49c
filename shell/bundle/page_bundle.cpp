// Lookup and decompression of the compiled-in page files.
#include "shell/bundle/page_bundle.h"

#include <algorithm>
#include <array>
#include <memory>

#include <brotli/decode.h>

namespace shell::bundle {

namespace {

// Size of both the input slice copied from the stream and the output window drained per decoder
// call.
constexpr std::size_t kWorkingBuffer = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* s) const { BrotliDecoderDestroyInstance(s); }
};

}  // namespace

std::optional<std::vector<std::uint8_t>> brotli_decompress(std::span<const std::uint8_t> stream) {
  // Null allocator functions make the decoder use the default allocator; the deleter frees the
  // decoder on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;

  std::vector<std::uint8_t> out;
  std::array<std::uint8_t, kWorkingBuffer> input{};
  std::array<std::uint8_t, kWorkingBuffer> output{};
  std::size_t consumed = 0;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT;
  while (true) {
    // Feeds the stream in slices of at most 4096 bytes; an empty stream gives a zero-length chunk.
    std::size_t chunk = std::min(kWorkingBuffer, stream.size() - consumed);
    std::copy_n(stream.begin() + static_cast<std::ptrdiff_t>(consumed), chunk, input.begin());
    consumed += chunk;
    std::size_t avail_in = chunk;
    const std::uint8_t* next_in = input.data();
    // Drains output until the decoder wants more input or stops, appending only the bytes written
    // this pass (next_out minus the buffer start).
    do {
      std::size_t avail_out = output.size();
      std::uint8_t* next_out = output.data();
      result = BrotliDecoderDecompressStream(decoder.get(), &avail_in, &next_in, &avail_out, &next_out, nullptr);
      out.insert(out.end(), output.data(), next_out);
    } while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT);

    if (result == BROTLI_DECODER_RESULT_SUCCESS) {
      // Bytes after the end of the stream mean the entry is not what bundlegen wrote.
      if (avail_in != 0 || consumed != stream.size()) return std::nullopt;
      return out;
    }
    if (result == BROTLI_DECODER_RESULT_ERROR) return std::nullopt;
    // The decoder still wants input, but none is left.
    if (consumed == stream.size()) return std::nullopt;  // truncated
  }
}

std::optional<std::vector<std::uint8_t>> PageBundle::get(std::string_view path) const {
  auto entries = tables_.entries;
  // lower_bound needs the entries sorted by path in ascending order.
  auto it = std::lower_bound(entries.begin(), entries.end(), path,
                             [](const StoredEntry& e, std::string_view p) { return e.path < p; });
  // Only an exact path match counts; a nearer neighbour found by lower_bound is rejected.
  if (it == entries.end() || it->path != path) return std::nullopt;
  // Every call decompresses the entry afresh.
  return brotli_decompress(it->stream);
}

// The path argument is ignored: every page gets the same list, each hash tagged "script".
std::vector<CspHash> PageBundle::script_hashes(std::string_view) const {
  std::vector<CspHash> hashes;
  hashes.reserve(tables_.script_hashes.size());
  for (std::string_view h : tables_.script_hashes) hashes.push_back({"script", h});
  return hashes;
}

}  // namespace shell::bundle
