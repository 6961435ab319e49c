// The pairing code: the data URL decodes to a greyscale PNG whose QR code reads back as
// the pairing text.
#include <gtest/gtest.h>

#include <png.h>
#include <sodium.h>

#include <ZXing/ReadBarcode.h>

#include "app/calls/command_context.h"
#include "app/calls/dispatcher.h"
#include "app/phone/pairing_code.h"
#include "core/call/call.h"

namespace {

using namespace vorlane;
using namespace vorlane::phone;

// The header's colour type and bit depth as the file states them, with the pixels converted to one
// byte of grey each, row by row.
struct DecodedPng {
  png_uint_32 width = 0, height = 0;
  int color_type = -1, bit_depth = 0;
  std::vector<std::uint8_t> gray;
};

// Reads the bytes twice. The low-level reader takes the header fields unchanged, because the
// simplified reader would report its converted format instead. The simplified reader then decodes
// the pixels to 8-bit grey, and any failure shows up as a test failure.
DecodedPng decode_png(const std::vector<std::uint8_t>& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  DecodedPng out;
  // The header fields first, as the file states them.
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  struct Reader {
    const std::vector<std::uint8_t>* bytes;
    std::size_t at = 0;
  } reader{&bytes};
  // Each call copies the next n bytes from where the previous call stopped, then advances the
  // offset.
  png_set_read_fn(png, &reader, [](png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    std::memcpy(data, r->bytes->data() + r->at, n);
    r->at += n;
  });
  png_read_info(png, info);
  out.width = png_get_image_width(png, info);
  out.height = png_get_image_height(png, info);
  out.color_type = png_get_color_type(png, info);
  out.bit_depth = png_get_bit_depth(png, info);
  png_destroy_read_struct(&png, &info, nullptr);

  EXPECT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()));
  // The format is set after begin_read, so finish_read converts to grey. PNG_IMAGE_SIZE is then
  // width × height bytes, and a row stride of 0 means rows are packed.
  image.format = PNG_FORMAT_GRAY;
  out.gray.resize(PNG_IMAGE_SIZE(image));
  EXPECT_TRUE(png_image_finish_read(&image, nullptr, out.gray.data(), 0, nullptr));
  return out;
}

// Strips the data-URL prefix and decodes the rest with the standard base64 alphabet. A buffer as
// long as the text is always enough, since base64 yields three bytes for every four characters,
// and n gives the real length.
std::vector<std::uint8_t> from_data_url(const std::string& url) {
  const std::string prefix = "data:image/png;base64,";
  EXPECT_TRUE(url.starts_with(prefix));
  const std::string b64 = url.substr(prefix.size());
  EXPECT_EQ(b64.find_first_of("\r\n-_"), std::string::npos);  // standard alphabet, one line
  std::vector<std::uint8_t> bytes(b64.size());
  std::size_t n = 0;
  EXPECT_EQ(sodium_base642bin(bytes.data(), bytes.size(), b64.data(), b64.size(), nullptr, &n, nullptr,
                              sodium_base64_VARIANT_ORIGINAL),
            0);
  bytes.resize(n);
  return bytes;
}

TEST(PairingCode, ImageReadsBackAsThePairingText) {
  // Includes the longest dotted address, so the longest pairing text is covered.
  for (const char* ip : {"192.168.1.20", "10.0.0.5", "255.255.255.255"}) {
    const std::string text = pairing_text(ip);
    EXPECT_EQ(text, std::string("vorlane://") + ip + ":7878");
    auto url = pairing_qr_data_url(text);
    ASSERT_TRUE(url.ok());
    const DecodedPng png = decode_png(from_data_url(*url));
    EXPECT_EQ(png.color_type, PNG_COLOR_TYPE_GRAY);
    EXPECT_EQ(png.bit_depth, 8);
    ASSERT_EQ(png.width, png.height);
    // (17 + 4 v + 8) x 8 pixels for some version v.
    ASSERT_EQ(png.width % 8, 0u);
    // Removes the quiet zone of 4 modules on each side. For example, version 1 has 21 modules,
    // giving (21 + 8) × 8 = 232 pixels, and 232 / 8 − 8 = 21, with (21 − 17) % 4 = 0.
    const unsigned modules = png.width / 8 - 8;
    EXPECT_EQ((modules - 17) % 4, 0u) << modules;
    for (std::uint8_t v : png.gray) ASSERT_TRUE(v == 0 || v == 255);
    // The quiet zone is light.
    for (unsigned x = 0; x < png.width; ++x) EXPECT_EQ(png.gray[31 * png.width + x], 255);

    // Lum reads one byte per pixel, matching the grey buffer.
    ZXing::ImageView view(png.gray.data(), int(png.width), int(png.height), ZXing::ImageFormat::Lum);
    auto hints = ZXing::DecodeHints().setFormats(ZXing::BarcodeFormat::QRCode);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.text(), text);
  }
}

TEST(PairingCode, TooLongTextFailsInTheEncoder) {
  // 8000 bytes is more than a QR code can hold, even at its largest version.
  auto url = pairing_qr_data_url(std::string(8000, 'x'));
  ASSERT_FALSE(url.ok());
  EXPECT_EQ(url.error().text(), "WebSocket error: Failed to generate QR code: data too long");
}

class CapturingResponder final : public core::Responder {
 public:
  void resolve(std::string v) override { ok = true, json = std::move(v); }
  void reject(std::string e) override { ok = false, json = std::move(e); }
  bool ok = false;
  std::string json;
};

TEST(PairingCommands, LocalIpAndPairingCodeAgree) {
  // Each call's responder is checked right after dispatch returns, so both commands must have
  // answered by then.
  auto call = [](const char* name) {
    auto responder = std::make_shared<CapturingResponder>();
    core::Call c{name, core::Payload(), "main", responder};
    EXPECT_TRUE(dispatch_command(std::move(c), CommandContext{}));
    return responder;
  };
  auto ip = call("get_local_ip");
  auto qr = call("get_pairing_qr");
  if (!ip->ok) {
    // No default route here: both fail with the same text.
    EXPECT_TRUE(ip->json.starts_with("\"Network info error: Failed to get local IP: ")) << ip->json;
    EXPECT_EQ(qr->json, ip->json);
    return;
  }
  ASSERT_TRUE(qr->ok);
  const std::string address = ip->json.substr(1, ip->json.size() - 2);
  const std::string url = qr->json.substr(1, qr->json.size() - 2);
  const DecodedPng png = decode_png(from_data_url(url));
  ZXing::ImageView view(png.gray.data(), int(png.width), int(png.height), ZXing::ImageFormat::Lum);
  EXPECT_EQ(ZXing::ReadBarcode(view).text(), "vorlane://" + address + ":7878");
}

}  // namespace
