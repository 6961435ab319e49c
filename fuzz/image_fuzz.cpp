// Fuzzes the image decode behind decode_qr with arbitrary file bytes, through the whole
// command body (decode, gray, the ladder with the ZXing attempt). A decoded image must hold
// exactly its width times height pixels.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

#include "app/commands/qr_ladder.h"
#include "fuzz/fault.h"
#include "platform/image/image.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  auto decoded = platform::image::decode(bytes);
  if (decoded && decoded->pixels.size() != std::size_t{decoded->width} * decoded->height * 4) {
    vorlane::fuzz::fault("the pixels are not width x height", std::to_string(decoded->pixels.size()));
  }
  if (!decoded) return 0;
  (void)vorlane::qr::decode_qr(bytes, vorlane::qr::try_decode_qr, [](std::string_view) {});
  return 0;
}
