// Image decoding (signatures, pixel formats, the size limit), gray, enlargement, crop and
// the PNG writes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <png.h>
#include <zlib.h>

#include "platform/image/image.h"
#include "tests/integration/screen_fixtures.h"
#include "tests/support/read_file.h"

namespace platform::image {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Channels follow pixel index i, wrapped to a byte: red i*7, green i*13, blue 255-i, alpha i*29+1.
// So pixel 1 is (7,13,254,30), and with all four channels varying, a swapped or dropped channel
// shows in a round trip.
RgbaImage sample(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    img.pixels.insert(img.pixels.end(), {static_cast<std::uint8_t>(i * 7), static_cast<std::uint8_t>(i * 13),
                                         static_cast<std::uint8_t>(255 - i), static_cast<std::uint8_t>(i * 29 + 1)});
  }
  return img;
}

// Two calls are made. The first, with a null buffer, only stores the needed size. The second
// writes and stores the bytes actually written, which the resize keeps. Row stride 0 makes libpng
// read px as tightly packed rows in the given format.
std::vector<std::uint8_t> png_with_format(const std::vector<std::uint8_t>& px, std::uint32_t w, std::uint32_t h,
                                          png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = w;
  image.height = h;
  image.format = format;
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, px.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, px.data(), 0, nullptr));
  out.resize(size);
  return out;
}

std::vector<std::uint8_t> jpeg_of_colour(std::uint32_t w, std::uint32_t h, std::uint8_t r, std::uint8_t g,
                                         std::uint8_t b) {
  RgbaImage img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) img.pixels.insert(img.pixels.end(), {r, g, b, 255});
  return vorlane::fixtures::jpeg_of(img, 100);
}

// A PNG whose header claims w x h; the pixel data is that of a 1x1 image.
std::vector<std::uint8_t> png_claiming(std::uint32_t w, std::uint32_t h) {
  auto png = png_with_format({0, 0, 0, 255}, 1, 1, PNG_FORMAT_RGBA);
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) png[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
  };
  put32(16, w);  // IHDR data starts after signature (8), length (4), type (4)
  put32(20, h);
  // The IHDR CRC covers the chunk type and data, 17 bytes from offset 12, and is stored at offset
  // 29. Recomputing it lets the decoder accept the chunk and reach its size checks with the forged
  // dimensions.
  put32(29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

TEST(Decode, PngInEveryPixelFormatBecomesRgba) {
  struct Case {
    const char* name;
    png_uint_32 format;
    std::vector<std::uint8_t> source;  // two pixels
    std::vector<std::uint8_t> rgba;
  } cases[] = {
      {"gray", PNG_FORMAT_GRAY, {10, 200}, {10, 10, 10, 255, 200, 200, 200, 255}},
      {"gray+alpha", PNG_FORMAT_GA, {10, 0, 200, 128}, {10, 10, 10, 0, 200, 200, 200, 128}},
      {"rgb", PNG_FORMAT_RGB, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"bgr", PNG_FORMAT_BGR, {3, 2, 1, 6, 5, 4}, {1, 2, 3, 255, 4, 5, 6, 255}},
      {"rgba", PNG_FORMAT_RGBA, {1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}},
  };
  // Formats without alpha gain alpha 255. Gray fills all three channels, so 10 becomes
  // 10,10,10,255, and BGR is reordered.
  for (const auto& c : cases) {
    auto decoded = decode(png_with_format(c.source, 2, 1, c.format));
    ASSERT_TRUE(decoded.ok()) << c.name << ": " << decoded.error();
    EXPECT_EQ(decoded->width, 2u);
    EXPECT_EQ(decoded->height, 1u);
    EXPECT_EQ(decoded->pixels, c.rgba) << c.name;
  }
}

RgbaImage noise(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  std::uint32_t x = 12345;
  // A linear congruential step seeded at 12345 gives bits 16 to 23 as each byte, producing the
  // same image on every run.
  for (auto& b : img.pixels) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 16);
  return img;
}

// Runs of equal pixels and a lone different one: what the run-length settings must keep.
RgbaImage runs(std::uint32_t w, std::uint32_t h) {
  RgbaImage img{w, h, {}};
  for (std::uint32_t i = 0; i < w * h; ++i) {
    // Pixel 0 and every 97th pixel take the lone value 3. The rest alternate in 40-pixel bands, so
    // pixel 40 is 255, pixel 80 is 250 and pixel 97 is 3.
    const std::uint8_t v = i % 97 == 0 ? 3 : (i / 40) % 2 ? 255 : 250;
    img.pixels.insert(img.pixels.end(), {v, v, v, 255});
  }
  return img;
}

TEST(EncodePng, IsAnRgbaPngThatReadsBackExactly) {
  const std::pair<const char*, RgbaImage> cases[] = {
      {"colours and alpha", sample(7, 5)}, {"noise", noise(64, 40)},      {"runs", runs(300, 7)},
      {"one pixel", sample(1, 1)},         {"one column", sample(1, 50)},
  };
  for (const auto& [name, img] : cases) {
    auto png = encode_png(img);
    ASSERT_TRUE(png.ok()) << name << ": " << png.error();
    // Eight signature bytes plus the 25-byte IHDR chunk make 33, so any larger output carries
    // image data after the header.
    ASSERT_GT(png->size(), 33u) << name;
    // Bytes 24 and 25 are IHDR's bit depth and colour type. Even the opaque gray "runs" image must
    // be written as 8-bit RGBA.
    EXPECT_EQ((*png)[24], 8) << name << ": bit depth";
    EXPECT_EQ((*png)[25], 6) << name << ": colour type RGBA";
    auto back = decode(*png);
    ASSERT_TRUE(back.ok()) << name << ": " << back.error();
    EXPECT_EQ(back->width, img.width) << name;
    EXPECT_EQ(back->height, img.height) << name;
    EXPECT_EQ(back->pixels, img.pixels) << name;
  }
}

TEST(EncodePng, FailuresAreTexts) {
  // A 2x2 RGBA image needs 2*2*4 = 16 bytes. The text names both the count given and the
  // dimensions.
  EXPECT_EQ(encode_png(RgbaImage{2, 2, std::vector<std::uint8_t>(15)}).error(),
            "PNG: 15 bytes of pixels for a 2x2 image");
  EXPECT_THAT(encode_png(RgbaImage{}).error(), StartsWith("PNG: "));
}

TEST(Decode, JpegIsFoundBySignature) {
  auto decoded = decode(jpeg_of_colour(16, 8, 200, 100, 50));
  ASSERT_TRUE(decoded.ok()) << decoded.error();
  EXPECT_EQ(decoded->width, 16u);
  EXPECT_EQ(decoded->height, 8u);
  EXPECT_NEAR(decoded->pixels[0], 200, 3);
  EXPECT_NEAR(decoded->pixels[1], 100, 3);
  EXPECT_NEAR(decoded->pixels[2], 50, 3);
  EXPECT_EQ(decoded->pixels[3], 255);
}

TEST(Decode, FailuresAreTexts) {
  auto png = *encode_png(sample(4, 4));
  auto jpeg = jpeg_of_colour(8, 8, 1, 2, 3);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
    const char* text_start;
  } cases[] = {
      {"empty", {}, "The image format could not be determined"},
      {"text", {'G', 'I', 'F', '8'}, "The image format could not be determined"},
      {"png signature only", std::vector<std::uint8_t>(png.begin(), png.begin() + 8), "PNG: "},
      {"truncated png", std::vector<std::uint8_t>(png.begin(), png.end() - 20), "PNG: "},
      {"truncated jpeg", std::vector<std::uint8_t>(jpeg.begin(), jpeg.begin() + 20), "JPEG: "},
  };
  // "empty" and "GIF8" match no signature and get the general text. The other three match a
  // signature and fail inside that decoder, whose texts start with "PNG: " or "JPEG: ".
  for (const auto& c : cases) {
    auto r = decode(c.bytes);
    ASSERT_FALSE(r.ok()) << c.name;
    EXPECT_THAT(r.error(), StartsWith(c.text_start)) << c.name;
  }
}

TEST(Decode, SizeLimitIsCheckedBeforeDecoding) {
  // 16384 x 8193 RGBA pixels are 64 KiB over 512 MiB; the header alone decides.
  for (auto [w, h] : {std::pair{16384u, 8193u}, std::pair{900000u, 200u}}) {
    // Both sizes also exceed the pixel limit, so when both limits are crossed the byte limit is
    // the one reported. For 900000x200 the count is 900000*200*4 = 720,000,000 bytes.
    auto r = decode(png_claiming(w, h));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), HasSubstr("exceeds the limit of 536870912 bytes")) << w << "x" << h;
  }
  // Below the limit the same forged header reaches the pixel data and fails there.
  auto small = decode(png_claiming(64, 64));
  // 64x64 passes both limits, so decoding reaches the 1x1 pixel data and fails there.
  ASSERT_FALSE(small.ok());
  EXPECT_THAT(small.error(), StartsWith("PNG: "));
}

TEST(Decode, PixelLimitIsCheckedBeforeDecoding) {
  // Wide images far under the byte limit: their copies in the QR ladder would not be.
  for (auto [w, h] :
       {std::pair{55296u, 2112u}, std::pair{8192u, 4321u}, std::pair{8193u, 4320u}, std::pair{16384u, 2161u}}) {
    // The limit is 8192*4320 = 35,389,440 pixels. 8192x4321 and 8193x4320 pass it by one row or
    // column, and 16384x2161 by one row. 55296x2112 has 116,785,152 pixels but only 467,140,608
    // bytes, which is under the byte limit.
    auto r = decode(png_claiming(w, h));
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "The image of " + std::to_string(w) + "x" + std::to_string(h) +
                             " pixels exceeds the limit of 35389440 pixels");
  }
  // Every monitor up to DCI 8K, either way up, passes the header check and fails only at the
  // forged pixel data.
  for (auto [w, h] : {std::pair{8192u, 4320u}, std::pair{4320u, 8192u}, std::pair{7680u, 4320u},
                      std::pair{6144u, 3456u}, std::pair{5120u, 2880u}, std::pair{5120u, 2160u}}) {
    // 8192x4320, either way up, sits exactly at the limit and is let through.
    auto r = decode(png_claiming(w, h));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error(), StartsWith("PNG: ")) << w << "x" << h;
  }
  // 174 bytes of JPEG claiming 55296x2112 pixels: refused before any scan line.
  const std::string jpeg = test_support::read_file(std::filesystem::path(VORLANE_SOURCE_DIR) /
                                                   "tests/fixtures/images/jpeg-55296x2112-174-bytes.jpg");
  ASSERT_EQ(jpeg.size(), 174u);
  auto r = decode(std::span(reinterpret_cast<const std::uint8_t*>(jpeg.data()), jpeg.size()));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "The image of 55296x2112 pixels exceeds the limit of 35389440 pixels");
}

// A whole DCI 8K screen decodes in full.
TEST(Decode, LargestMonitorDecodesInFull) {
  // 8192*4320*4 = 141,557,760 bytes, exactly at the pixel limit and well under the byte limit.
  RgbaImage screen{8192, 4320, std::vector<std::uint8_t>(std::size_t{8192} * 4320 * 4, 255)};
  screen.pixels[(std::size_t{4319} * 8192 + 8191) * 4] = 7;  // the last pixel, to see it arrive
  auto png = encode_png(screen);
  ASSERT_TRUE(png.ok()) << png.error();
  auto back = decode(*png);
  ASSERT_TRUE(back.ok()) << back.error();
  EXPECT_EQ(back->width, 8192u);
  EXPECT_EQ(back->height, 4320u);
  // Comparing with == keeps a failure from printing both 141 MB pixel vectors.
  EXPECT_EQ(back->pixels == screen.pixels, true);
}

TEST(Pixels, GrayUsesRec709Weights) {
  struct Case {
    std::uint8_t r, g, b, a, gray;
  } cases[] = {{255, 0, 0, 255, 54}, {0, 255, 0, 255, 182},   {0, 0, 255, 255, 18}, {255, 255, 255, 0, 255},
               {0, 0, 0, 255, 0},    {128, 128, 128, 7, 128}, {10, 20, 30, 255, 19}};
  // The expected values fit 0.2126 R + 0.7152 G + 0.0722 B rounded. Pure red gives 54.2, so 54,
  // and (10,20,30) gives 18.6, so 19. Alpha plays no part.
  for (const auto& c : cases) {
    GrayImage g = to_gray(RgbaImage{1, 1, {c.r, c.g, c.b, c.a}});
    EXPECT_THAT(g.pixels, ElementsAre(c.gray)) << int(c.r) << "," << int(c.g) << "," << int(c.b);
  }
}

TEST(Pixels, EnlargeMakesTwoByTwoBlocks) {
  GrayImage big = enlarge_2x(GrayImage{3, 2, {1, 2, 3, 4, 5, 6}});
  EXPECT_EQ(big.width, 6u);
  EXPECT_EQ(big.height, 4u);
  EXPECT_THAT(big.pixels, ElementsAre(1, 1, 2, 2, 3, 3,  //
                                      1, 1, 2, 2, 3, 3,  //
                                      4, 4, 5, 5, 6, 6,  //
                                      4, 4, 5, 5, 6, 6));
}

TEST(Pixels, CropCopiesTheRectangle) {
  const RgbaImage img = sample(5, 4);
  // The arguments act as x 1, y 2, width 3, height 2, as the index check below shows.
  RgbaImage part = crop(img, 1, 2, 3, 2);
  ASSERT_EQ(part.width, 3u);
  ASSERT_EQ(part.height, 2u);
  for (std::uint32_t j = 0; j < 2; ++j) {
    for (std::uint32_t i = 0; i < 3; ++i) {
      for (int k = 0; k < 4; ++k) {
        // Part pixel (i, j) must equal source pixel (1+i, 2+j). Part pixel 0 is source pixel 2*5+1
        // = 11.
        EXPECT_EQ(part.pixels[(j * 3 + i) * 4 + k], img.pixels[((2 + j) * 5 + 1 + i) * 4 + k]);
      }
    }
  }
}

class PngFile : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vorlane_image_test.XXXXXX";
    // mkdtemp fills in the XXXXXX of tmpl in place and creates the directory. On failure the
    // ASSERT ends the test before dir is set.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir;

  static std::vector<std::uint8_t> read(const std::filesystem::path& p) {
    const std::string bytes = test_support::read_file(p);
    return {bytes.begin(), bytes.end()};
  }
  // Counts the entries in dir, showing that a write leaves no temporary file beside its output.
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(std::filesystem::directory_iterator(dir), {}));
  }
};

TEST_F(PngFile, IsPrivateAndReadsBack) {
  const auto path = dir / "out.png";
  const RgbaImage img = sample(3, 3);
  ASSERT_TRUE(write_png_file(img, path).ok());
  struct stat st {};
  // lstat looks at the path itself, so a leftover symlink would not pass as a regular file.
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  auto back = decode(read(path));
  ASSERT_TRUE(back.ok());
  EXPECT_EQ(back->pixels, img.pixels);
  EXPECT_EQ(entries(), 1u);  // no temporary file left
}

TEST_F(PngFile, ReplacesAPlantedLinkWithoutWritingThroughIt) {
  const auto target = dir / "victim";
  { std::ofstream(target) << "keep me"; }
  const auto path = dir / "out.png";
  // The output path starts as a symlink to an existing file. The write must replace the link, not
  // write into its target.
  std::filesystem::create_symlink(target, path);
  ASSERT_TRUE(write_png_file(sample(2, 2), path).ok());
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_EQ(test_support::read_file(target), "keep me");
}

TEST_F(PngFile, ReplacesAnEarlierFileAndFailsInAMissingFolder) {
  const auto path = dir / "out.png";
  { std::ofstream(path) << "old"; }
  // Making the old file 0777 shows that the later 0600 comes from the write, not from the file it
  // replaced.
  std::filesystem::permissions(path, std::filesystem::perms::all);
  ASSERT_TRUE(write_png_file(sample(2, 2), path).ok());
  EXPECT_TRUE(decode(read(path)).ok());
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto missing = write_png_file(sample(2, 2), dir / "no" / "out.png");
  ASSERT_FALSE(missing.ok());
  EXPECT_THAT(missing.error(), HasSubstr("No such file or directory"));
  // Only out.png remains: the failed write left neither a temporary file nor the missing folder.
  EXPECT_EQ(entries(), 1u);
}

}  // namespace
}  // namespace platform::image
