// The decode_qr ladder (with a recording decoder and with ZXing), Otsu's threshold, the
// binarisation and the "http" test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <condition_variable>
#include <map>
#include <mutex>

#include "app/calls/dispatcher.h"
#include "app/commands/qr_finders.h"
#include "app/commands/qr_ladder.h"
#include "app/phone/server_state.h"
#include "core/runtime/runtime.h"
#include "tests/integration/screen_fixtures.h"

namespace vorlane::qr {
namespace {

using platform::image::GrayImage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// The pixel count is not checked against w*h, which the "only width x height bytes count" case
// relies on.
GrayImage gray_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  return GrayImage{w, h, std::move(px)};
}

struct LadderRun {
  std::vector<std::string> lines;
  // Starts as NoQrFound only so that LadderRun has a value before run() replaces it.
  core::Result<std::string, AppError> result = core::Err{AppError::NoQrFound()};
};

// Runs decode_qr and keeps each progress line it emits, in order.
LadderRun run(std::span<const std::uint8_t> file, const QrDecoder& decoder) {
  LadderRun r;
  r.result = decode_qr(file, decoder, [&](std::string_view line) { r.lines.emplace_back(line); });
  return r;
}

// A decoder that records every image it is handed, and for which codes, and answers at
// one attempt (1-based).
struct RecordingDecoder {
  // A copy of each image handed over, so later checks see exactly the picture given at that
  // attempt.
  std::vector<GrayImage> seen;
  std::vector<Polarity> asked;
  // Compared with the count of images seen, which is at least 1 when the check runs, so 0 means
  // the decoder never answers.
  int answer_at = 0;
  // Contains "http", so check_qr_text accepts it.
  std::string answer = "https://portal.example/invoice?id=1";

  // The lambda captures this, so the RecordingDecoder must outlive every use of the decoder.
  QrDecoder fn() {
    return [this](const GrayImage& img, Polarity polarity) -> std::optional<std::string> {
      seen.push_back(img);
      asked.push_back(polarity);
      if (static_cast<int>(seen.size()) == answer_at) return answer;
      return std::nullopt;
    };
  }
};

// Thresholds a copy of the image. The default rule is the one used for the fixed thresholds.
GrayImage binarised(GrayImage img, std::uint8_t t, WhiteFrom rule = WhiteFrom::Threshold) {
  apply_threshold(img, t, rule);
  return img;
}

// A 6x4 gradient, so that every threshold gives a different picture.
GrayImage gradient() {
  std::vector<std::uint8_t> px;
  // Levels 0, 11, ..., 253: twenty-four distinct values, 11 apart.
  for (int i = 0; i < 24; ++i) px.push_back(static_cast<std::uint8_t>(i * 11));
  return gray_of(6, 4, px);
}

// The returned threshold is the lower level of the best split. For example, {200, 50, 50, 200}
// gives 50, a single level gives 0, and an empty image gives 0.
TEST(OtsuThreshold, Table) {
  struct Case {
    const char* name;
    GrayImage image;
    std::uint8_t expected;
  } cases[] = {
      {"one level", gray_of(3, 2, std::vector<std::uint8_t>(6, 77)), 0},
      {"black and white", gray_of(2, 2, {0, 255, 255, 0}), 0},
      {"two levels a < b gives a", gray_of(4, 1, {200, 50, 50, 200}), 50},
      {"tie between 0 and 100 keeps the lower", gray_of(3, 1, {0, 100, 200}), 0},
      {"bimodal", gray_of(6, 1, {10, 12, 14, 200, 202, 204}), 14},
      {"empty image", gray_of(0, 0, {}), 0},
      {"only width x height bytes count", gray_of(2, 1, {0, 255, 128, 128}), 0},
  };
  for (const auto& c : cases) EXPECT_EQ(otsu_threshold(c.image), c.expected) << c.name;
}

// Threshold makes a pixel white when it is at least t, so 99 goes black and 100 goes white.
// AboveThreshold makes it white only when it is above t, so 100 goes black and 101 goes white.
TEST(ApplyThreshold, Table) {
  struct Case {
    std::vector<std::uint8_t> in;
    std::uint8_t threshold;
    WhiteFrom rule;
    std::vector<std::uint8_t> out;
  } cases[] = {
      {{0, 99, 100, 101, 255}, 100, WhiteFrom::Threshold, {0, 0, 255, 255, 255}},
      {{0, 1, 255}, 0, WhiteFrom::Threshold, {255, 255, 255}},
      {{0, 99, 100, 101, 255}, 100, WhiteFrom::AboveThreshold, {0, 0, 0, 255, 255}},
      // The Otsu cases: two levels keep both classes, one level stays one level.
      {{180, 230, 230, 180}, 180, WhiteFrom::AboveThreshold, {0, 255, 255, 0}},
      {{0, 255, 255, 0}, 0, WhiteFrom::AboveThreshold, {0, 255, 255, 0}},
      {{77, 77, 77}, 0, WhiteFrom::AboveThreshold, {255, 255, 255}},
      {{0, 0, 0}, 0, WhiteFrom::AboveThreshold, {0, 0, 0}},
      {{254, 255}, 254, WhiteFrom::AboveThreshold, {0, 255}},
  };
  for (const auto& c : cases) {
    GrayImage img = gray_of(static_cast<std::uint32_t>(c.in.size()), 1, c.in);
    apply_threshold(img, c.threshold, c.rule);
    EXPECT_EQ(img.pixels, c.out) << int(c.threshold) << (c.rule == WhiteFrom::Threshold ? " at" : " above");
  }
}

// Any text containing lowercase "http" anywhere is returned unchanged. Any other text is refused
// with InvalidQrUrl carrying that text.
TEST(CheckQrText, CaseSensitiveSubstring) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"https://portal.zra.org.zm/x", true},
               {"see http inside", true},
               {"HTTPS://X", false},
               {"Http://x", false},
               {"", false},
               {"htt p", false}};
  for (const auto& c : cases) {
    auto r = check_qr_text(c.text);
    ASSERT_EQ(r.ok(), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(*r, c.text);
    } else {
      EXPECT_EQ(r.error(), AppError::InvalidQrUrl(c.text));
    }
  }
}

// On the gray image, the attempts are raw, then Otsu (AboveThreshold), then each fixed threshold.
// The enlarged image gets Otsu and then each fixed threshold. With five fixed thresholds that
// makes 1 + 1 + 5 + 1 + 5 = 13 attempts.
TEST(Ladder, ThirteenAttemptsOnFreshCopiesThenNoQrFound) {
  const GrayImage gray = gradient();
  const auto file = fixtures::png_of(gray);
  RecordingDecoder decoder;
  LadderRun r = run(file, decoder.fn());

  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), AppError::NoQrFound());
  const std::uint8_t otsu = otsu_threshold(gray);
  const GrayImage enlarged = platform::image::enlarge_2x(gray);
  const std::uint8_t otsu2 = otsu_threshold(enlarged);
  // Every binarised copy starts from the untouched gray or enlarged image, never from an earlier
  // attempt's result.
  std::vector<GrayImage> expected = {gray, binarised(gray, otsu, WhiteFrom::AboveThreshold)};
  for (auto t : kQrThresholds) expected.push_back(binarised(gray, t));
  expected.push_back(binarised(enlarged, otsu2, WhiteFrom::AboveThreshold));
  for (auto t : kQrThresholds) expected.push_back(binarised(enlarged, t));
  ASSERT_EQ(decoder.seen.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(decoder.seen[i], expected[i]) << "attempt " << i + 1;
  // Light-on-dark codes are looked for on the gray image's attempts only.
  std::vector<Polarity> polarities(7, Polarity::EitherWay);
  // The first seven attempts (the gray image's) ask for either polarity. The six enlarged attempts
  // ask for dark on light only.
  polarities.resize(13, Polarity::DarkOnLight);
  EXPECT_EQ(decoder.asked, polarities);

  // Eleven lines in all. The six enlarged attempts share the single "2x scale + Otsu" line, and
  // each fixed threshold prints its own line.
  EXPECT_THAT(r.lines, ElementsAreArray({
                           std::string("[vorlane] decode_qr called with ") + std::to_string(file.size()) + " bytes",
                           std::string("[vorlane] decoded image for QR: 6x4"),
                           std::string("[vorlane] trying raw grayscale..."),
                           "[vorlane] trying Otsu threshold (" + std::to_string(otsu) + ")...",
                           std::string("[vorlane] trying threshold 100..."),
                           std::string("[vorlane] trying threshold 120..."),
                           std::string("[vorlane] trying threshold 140..."),
                           std::string("[vorlane] trying threshold 160..."),
                           std::string("[vorlane] trying threshold 180..."),
                           std::string("[vorlane] trying 2x scale + Otsu..."),
                           std::string("[vorlane] all QR strategies exhausted, no QR found"),
                       }));
}

// A binarised copy of one level, or equal to one the decoder has already declined, is not
// handed to it again; the lines stay those of thirteen attempts.
TEST(Ladder, CopiesOfOneLevelOrRepeatedAreNotDecodedAgain) {
  // Otsu's threshold 0 whitens every pixel and every fixed threshold blackens them all. No copy
  // has two levels, so only the raw image is handed over.
  const GrayImage flat = gray_of(4, 2, std::vector<std::uint8_t>(8, 77));
  // Otsu's threshold 40 separates 40 from 255. Every fixed threshold gives the same picture, so
  // each is skipped as a repeat, on the enlarged image too.
  const GrayImage text = gray_of(4, 2, {40, 255, 255, 40, 255, 255, 40, 255});
  // Otsu's threshold is 10 (the lower of two equal maxima): 100 and 120 cut between the
  // same levels as it does, 160 and 180 as 140 does.
  const GrayImage three = gray_of(3, 2, {10, 130, 250, 250, 130, 10});
  struct Case {
    const char* name;
    GrayImage gray;
    std::vector<GrayImage> seen;
  } cases[] = {
      {"one level", flat, {flat}},
      {"two levels",
       text,
       {text, binarised(text, 40, WhiteFrom::AboveThreshold),
        binarised(platform::image::enlarge_2x(text), 40, WhiteFrom::AboveThreshold)}},
      {"three levels",
       three,
       {three, binarised(three, 10, WhiteFrom::AboveThreshold), binarised(three, 140),
        binarised(platform::image::enlarge_2x(three), 10, WhiteFrom::AboveThreshold),
        binarised(platform::image::enlarge_2x(three), 140)}},
  };
  for (const auto& c : cases) {
    RecordingDecoder decoder;
    LadderRun r = run(fixtures::png_of(c.gray), decoder.fn());
    EXPECT_EQ(r.result.error(), AppError::NoQrFound()) << c.name;
    EXPECT_EQ(decoder.seen, c.seen) << c.name;
    // Progress lines are printed for skipped attempts as well, so the count stays eleven.
    EXPECT_EQ(r.lines.size(), 11u) << c.name;
  }
  // The picture of the three-level image's threshold 140 is read at that attempt.
  RecordingDecoder decoder;
  // The third image handed over is threshold 140's picture, after raw and Otsu. Eight lines: call,
  // image size, raw, Otsu, then 100, 120 and 140 (printed though 100 and 120 were skipped), and
  // the success line.
  decoder.answer_at = 3;
  LadderRun r = run(fixtures::png_of(three), decoder.fn());
  EXPECT_EQ(r.lines.back(), "[vorlane] QR decoded (thresh 140): " + decoder.answer);
  EXPECT_EQ(r.lines.size(), 8u);
}

// Each success line names the attempt that read the code. Attempts 8 to 13 all end at eleven
// lines, because the enlarged stage prints only one "trying" line.
TEST(Ladder, FirstTextEndsTheLadderWithItsSuccessLine) {
  const GrayImage gray = gradient();
  const auto file = fixtures::png_of(gray);
  const std::string otsu = std::to_string(otsu_threshold(gray));
  const std::string otsu2 = std::to_string(otsu_threshold(platform::image::enlarge_2x(gray)));
  struct Case {
    int attempt;
    std::string success_line;
    std::size_t line_count;  // including the success line
  } cases[] = {
      {1, "[vorlane] QR decoded (raw): ", 4},
      {2, "[vorlane] QR decoded (otsu " + otsu + "): ", 5},
      {3, "[vorlane] QR decoded (thresh 100): ", 6},
      {7, "[vorlane] QR decoded (thresh 180): ", 10},
      {8, "[vorlane] QR decoded (2x+otsu " + otsu2 + "): ", 11},
      {9, "[vorlane] QR decoded (2x+thresh 100): ", 11},
      {13, "[vorlane] QR decoded (2x+thresh 180): ", 11},
  };
  for (const auto& c : cases) {
    RecordingDecoder decoder;
    decoder.answer_at = c.attempt;
    LadderRun r = run(file, decoder.fn());
    ASSERT_TRUE(r.result.ok()) << c.attempt;
    EXPECT_EQ(*r.result, decoder.answer);
    EXPECT_EQ(decoder.seen.size(), static_cast<std::size_t>(c.attempt));
    ASSERT_EQ(r.lines.size(), c.line_count) << c.attempt;
    EXPECT_EQ(r.lines.back(), c.success_line + decoder.answer);
  }
}

// Text without "http" found at attempt 2 is printed as decoded, then refused at once. No later
// attempt runs.
TEST(Ladder, TextWithoutHttpFailsAtOnceWithoutLaterAttempts) {
  RecordingDecoder decoder;
  decoder.answer_at = 2;
  decoder.answer = "INVOICE 42";
  LadderRun r = run(fixtures::png_of(gradient()), decoder.fn());
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), AppError::InvalidQrUrl("INVOICE 42"));
  EXPECT_EQ(decoder.seen.size(), 2u);
  EXPECT_THAT(r.lines.back(), StartsWith("[vorlane] QR decoded (otsu "));
}

// Input that does not decode as an image fails with a ScreenCapture error after the first line
// only, and the decoder is never called.
TEST(Ladder, InputsThatAreNoImageFailBeforeTheLadder) {
  const std::vector<std::uint8_t> empty, text = {'h', 'e', 'l', 'l', 'o'};
  std::vector<std::uint8_t> truncated = fixtures::png_of(gradient());
  truncated.resize(30);
  for (const std::vector<std::uint8_t>* file :
       {&empty, &text, const_cast<const std::vector<std::uint8_t>*>(&truncated)}) {
    RecordingDecoder decoder;
    LadderRun r = run(*file, decoder.fn());
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().kind(), AppError::Kind::ScreenCapture);
    EXPECT_THAT(r.result.error().detail(), StartsWith("Failed to decode image: "));
    EXPECT_THAT(r.lines, ElementsAre("[vorlane] decode_qr called with " + std::to_string(file->size()) + " bytes"));
    EXPECT_TRUE(decoder.seen.empty());
  }
}

const char* kLink = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=42";

// Four lines: call, image size, raw attempt, success.
TEST(ZxingLadder, CleanCodeDecodesAtTheFirstAttempt) {
  LadderRun r = run(fixtures::png_of(fixtures::qr_gray(kLink)), try_decode_qr);
  ASSERT_TRUE(r.result.ok()) << r.result.error().text();
  EXPECT_EQ(*r.result, kLink);
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[2], "[vorlane] trying raw grayscale...");
  EXPECT_EQ(r.lines[3], std::string("[vorlane] QR decoded (raw): ") + kLink);
}

// Which attempt reads a code: two-level codes that ZXing alone misses are read by Otsu's
// attempt, light-on-dark codes by the inverted retry of the first attempt or of a
// binarised one.
TEST(ZxingLadder, AttemptThatReadsTheCode) {
  // 180/230 lies at or above every fixed threshold, so each one whitens both levels; only Otsu's
  // cut separates them. 172/190 is also read by Otsu, which runs before any fixed threshold.
  struct Case {
    const char* name;
    fixtures::QrStyle style;
    std::string success;
  } cases[] = {
      {"black on white", {}, "[vorlane] QR decoded (raw): "},
      {"two levels 180/230, on one side of every fixed threshold",
       {.dark = 180, .light = 230},
       "[vorlane] QR decoded (otsu 180): "},
      {"two levels 172/190", {.dark = 172, .light = 190}, "[vorlane] QR decoded (otsu 172): "},
      {"white on black", {.dark = 255, .light = 0}, "[vorlane] QR decoded (raw): "},
      {"light on dark, 2 px modules", {.module_px = 2, .dark = 230, .light = 30}, "[vorlane] QR decoded (raw): "},
      // ZXing's own binariser sees no code in either polarity; a binarised copy, inverted, does.
      {"light on dark, low contrast", {.module_px = 3, .dark = 105, .light = 65}, "[vorlane] QR decoded (otsu 65): "},
  };
  for (const auto& c : cases) {
    LadderRun r = run(fixtures::png_of(fixtures::qr_gray(kLink, c.style)), try_decode_qr);
    ASSERT_TRUE(r.result.ok()) << c.name << ": " << r.result.error().text();
    EXPECT_EQ(*r.result, kLink) << c.name;
    EXPECT_EQ(r.lines.back(), c.success + kLink) << c.name;
  }
}

// The second image handed over equals the original: the cut at 0 keeps 0 black and 255 white,
// rather than whitening everything.
TEST(Ladder, OtsuAttemptKeepsBothLevelsOfABlackAndWhiteImage) {
  // Otsu's threshold of a 0/255 image is 0: the attempt must see the image itself.
  const GrayImage two = gray_of(4, 2, {0, 255, 255, 0, 255, 0, 0, 255});
  RecordingDecoder decoder;
  LadderRun r = run(fixtures::png_of(two), decoder.fn());
  ASSERT_GE(decoder.seen.size(), 2u);
  EXPECT_EQ(r.lines[3], "[vorlane] trying Otsu threshold (0)...");
  EXPECT_EQ(decoder.seen[1], two);
}

// A payload that is not valid UTF-8 yields no text at any attempt, so the ladder ends with
// NoQrFound.
TEST(ZxingLadder, PayloadThatIsNotUtf8GivesNoText) {
  LadderRun r = run(fixtures::png_of(fixtures::qr_gray("https://portal.zra.org.zm/caf\xe9")), try_decode_qr);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), AppError::NoQrFound());
}

// Calls the decoder directly on the gray image, without PNG encoding or the ladder.
TEST(ZxingLadder, Utf8PayloadIsKeptByteForByte) {
  const std::string text = "https://portal.zra.org.zm/caf\xc3\xa9";
  EXPECT_EQ(try_decode_qr(fixtures::qr_gray(text)), text);
}

TEST(ZxingLadder, NoCodeGivesElevenLinesAndNoQrFound) {
  GrayImage stripes_px = gray_of(90, 60, std::vector<std::uint8_t>(90 * 60));
  // Vertical stripes 5 columns wide across the 90 columns, alternating 240 and 20 and starting
  // light.
  for (std::size_t i = 0; i < stripes_px.pixels.size(); ++i) stripes_px.pixels[i] = (i % 90 / 5) % 2 ? 20 : 240;
  const GrayImage stripes = stripes_px;
  const GrayImage blank = gray_of(64, 48, std::vector<std::uint8_t>(64 * 48, 230));
  for (const GrayImage* crop : {&blank, &stripes}) {
    LadderRun r = run(fixtures::png_of(*crop), try_decode_qr);
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error(), AppError::NoQrFound());
    EXPECT_EQ(r.lines.size(), 11u);
    EXPECT_EQ(r.lines.back(), "[vorlane] all QR strategies exhausted, no QR found");
  }
}

// Decoding both polarities must not alter the caller's image; an empty image gives no text.
TEST(ZxingAttempt, LeavesItsImageUnchanged) {
  for (const GrayImage& code : {fixtures::qr_gray(kLink), fixtures::qr_gray(kLink, {.dark = 255, .light = 0})}) {
    GrayImage copy = code;
    EXPECT_EQ(try_decode_qr(copy), kLink);
    EXPECT_EQ(copy, code);
  }
  EXPECT_FALSE(try_decode_qr(gray_of(0, 0, {})).has_value());
}

// The image turned by `degrees` about its centre (nearest pixel), light where nothing was.
GrayImage turned(const GrayImage& image, double degrees) {
  // Starts all white, so pixels whose source falls outside the image stay light.
  GrayImage out{image.width, image.height, std::vector<std::uint8_t>(image.pixels.size(), 255)};
  const double a = degrees * 3.14159265358979 / 180, c = std::cos(a), s = std::sin(a);
  const double cx = image.width / 2.0, cy = image.height / 2.0;
  for (std::uint32_t y = 0; y < image.height; ++y) {
    for (std::uint32_t x = 0; x < image.width; ++x) {
      // Inverse rotation: each output pixel takes the source pixel it came from. Truncation picks
      // the nearest lower pixel.
      const double sx = c * (x - cx) + s * (y - cy) + cx, sy = -s * (x - cx) + c * (y - cy) + cy;
      if (sx < 0 || sy < 0 || sx >= image.width || sy >= image.height) continue;
      out.pixels[std::size_t{y} * image.width + x] = image.pixels[std::size_t(sy) * image.width + std::size_t(sx)];
    }
  }
  return out;
}

// A page of several invoices holds hundreds of finder patterns; one of its codes is read,
// in whatever order the codes come, dark on light or light on dark, straight or turned.
TEST(ZxingLadder, ASheetOfCodesReadsOneOfItsCodes) {
  struct Case {
    const char* name;
    int across;
    fixtures::QrStyle style;
    double degrees = 0;
  } cases[] = {
      {"10 x 10", 10, {.module_px = 2}},
      {"20 x 20, 1480 x 1480", 20, {.module_px = 2}},
      {"12 x 12 in gray", 12, {.module_px = 2, .dark = 60, .light = 200}},
      {"8 x 8 light on dark", 8, {.module_px = 2, .dark = 255, .light = 0}},
      {"6 x 6 at 3 px", 6, {.module_px = 3}},
      {"10 x 10 turned by 30 degrees", 10, {.module_px = 2}, 30},
      {"10 x 10 turned by 45 degrees", 10, {.module_px = 3}, 45},
  };
  for (const auto& c : cases) {
    // Any one link of the sheet is accepted, whichever code the ladder reads first.
    const GrayImage sheet = fixtures::qr_sheet(c.across, c.style);
    LadderRun r = run(fixtures::png_of(c.degrees == 0 ? sheet : turned(sheet, c.degrees)), try_decode_qr);
    ASSERT_TRUE(r.result.ok()) << c.name << ": " << r.result.error().text();
    bool on_the_sheet = false;
    for (int n = 0; n < c.across * c.across; ++n) on_the_sheet |= *r.result == fixtures::sheet_link(n);
    EXPECT_TRUE(on_the_sheet) << c.name << ": " << *r.result;
  }
}

TEST(ZxingLadder, ATileOfFinderLikeSquaresHoldsNoCode) {
  GrayImage gray_tile = fixtures::finder_tile(700);
  // Turns black modules to 60 and everything else to 200, for the gray variant.
  for (std::uint8_t& p : gray_tile.pixels) p = p == 0 ? 60 : 200;
  const std::pair<const char*, std::vector<std::uint8_t>> files[] = {
      {"700 x 700", fixtures::png_of(fixtures::finder_tile(700))},
      {"900 x 900 of 1 px modules", fixtures::png_of(fixtures::finder_tile(900, 1, 2))},
      {"700 x 700 gray, as JPEG", fixtures::jpeg_of(fixtures::to_rgba(gray_tile), 30)},
  };
  // Each tile gives NoQrFound after the full eleven lines.
  for (const auto& [name, file] : files) {
    LadderRun r = run(file, try_decode_qr);
    ASSERT_FALSE(r.result.ok()) << name;
    EXPECT_EQ(r.result.error(), AppError::NoQrFound()) << name;
    EXPECT_EQ(r.lines.size(), 11u) << name;
  }
}

// The three finders of a code, each once, at their centres and seven modules wide.
TEST(FinderCensus, FindsTheFindersOfACodeAtTheirCentres) {
  const fixtures::QrStyle styles[] = {{.module_px = 4}, {.module_px = 2, .dark = 60, .light = 200}};
  for (const auto& style : styles) {
    const GrayImage code = fixtures::qr_gray(kLink, style);
    // The census is told whether the image holds only 0 and 255.
    const bool black_and_white = style.dark == 0 && style.light == 255;
    const FinderCensus census({code.pixels.data(), code.width, code.height, code.width}, black_and_white);
    const auto& finders = census.finders();
    // A finder's centre lies 4 quiet-zone modules plus 3.5 modules in from the edge. For 4-pixel
    // modules that is 30 pixels; far is the same distance from the opposite edge.
    const float m = float(style.module_px), near = (4 + 3.5f) * m, far = float(code.width) - near;
    for (auto [x, y] : {std::pair{near, near}, std::pair{far, near}, std::pair{near, far}}) {
      int hits = 0;
      for (const Finder& f : finders) {
        // Each expected centre must match exactly one finder within 1.5 pixels, and that finder
        // must be about seven modules wide.
        if (std::abs(f.x - x) <= 1.5f && std::abs(f.y - y) <= 1.5f) {
          ++hits;
          EXPECT_NEAR(f.size, 7 * m, 1.5) << m;
        }
      }
      EXPECT_EQ(hits, 1) << "finder at " << x << "," << y << " in " << int(style.dark) << "/" << int(style.light);
    }
  }
}

// On a sheet each window holds one whole code and stays inside that code's quiet zone, so
// no finder of a neighbour is in it; the first is the top-left code's.
TEST(CodeWindows, EachHoldsOneCodeOfASheet) {
  constexpr int kAcross = 3;
  const GrayImage sheet = fixtures::qr_sheet(kAcross);
  // Each sheet cell is one code with its quiet zone of 4 modules of 2 pixels, so 8 pixels wide.
  const std::uint32_t cell = sheet.width / kAcross, m = 2, quiet = 4 * m;
  const FinderCensus census({sheet.pixels.data(), sheet.width, sheet.height, sheet.width}, true);
  const auto windows = census.code_windows(100);
  ASSERT_FALSE(windows.empty());
  for (std::size_t i = 0; i < windows.size(); ++i) {
    const Window& w = windows[i];
    // The window's cell is found from its centre. Each edge must fall inside that cell's quiet
    // zone and never cross the cell's border.
    const std::uint32_t col = (w.x + w.width / 2) / cell, row = (w.y + w.height / 2) / cell;
    EXPECT_GE(w.x, col * cell) << i;
    EXPECT_GE(w.y, row * cell) << i;
    EXPECT_LE(w.x, col * cell + quiet) << i;
    EXPECT_LE(w.y, row * cell + quiet) << i;
    EXPECT_GE(w.x + w.width, (col + 1) * cell - quiet) << i;
    EXPECT_GE(w.y + w.height, (row + 1) * cell - quiet) << i;
    EXPECT_LE(w.x + w.width, (col + 1) * cell) << i;
    EXPECT_LE(w.y + w.height, (row + 1) * cell) << i;
    if (i == 0) {
      EXPECT_EQ(col + row, 0u);
    }
  }
}

// The command as the page calls it: the argument read and the JSON reply.
struct CommandRig {
  core::Runtime runtime{1, 1};
  // Passed in the command context, which the invoice tests leave null.
  ManagedServerState state;

  // Answers are logged in the order they arrive, with the command's name.
  struct Responses {
    std::mutex mutex;
    std::condition_variable cv;
    std::vector<std::string> order;
    std::map<std::string, std::pair<bool, std::string>> answers;
    // Records the order in which answers arrive and the latest answer for each name, then wakes
    // any waiter.
    void add(const std::string& name, std::string entry, std::pair<bool, std::string> answer) {
      std::lock_guard lock(mutex);
      order.push_back(std::move(entry));
      answers[name] = std::move(answer);
      cv.notify_all();
    }
  } responses;

  struct Recorder final : core::Responder {
    Responses& out;
    std::string name;
    Recorder(Responses& o, std::string n) : out(o), name(std::move(n)) {}
    // Both outcomes log "answer <name>", so the order shows when each call was answered, not how.
    void resolve(std::string v) override { out.add(name, "answer " + name, {true, std::move(v)}); }
    void reject(std::string e) override { out.add(name, "answer " + name, {false, std::move(e)}); }
  };

  void dispatch(const std::string& name, nlohmann::json args) {
    auto recorder = std::make_shared<Recorder>(responses, name);
    EXPECT_TRUE(dispatch_command(core::Call{name, core::Payload(std::move(args)), "main", recorder},
                                 CommandContext{nullptr, &state, &runtime}));
  }
  std::pair<bool, std::string> call(nlohmann::json args) {
    dispatch("decode_qr", std::move(args));
    return wait_for("decode_qr");
  }
  // Blocks until an answer for `name` is stored, then removes it so a later call with the same
  // name waits for a fresh answer.
  std::pair<bool, std::string> wait_for(const std::string& name) {
    std::unique_lock lock(responses.mutex);
    responses.cv.wait(lock, [&] { return responses.answers.contains(name); });
    auto answer = responses.answers[name];
    responses.answers.erase(name);
    return answer;
  }
};

TEST(DecodeQrCommand, RepliesWithTheLinkAsJsonString) {
  CommandRig rig;
  auto png = fixtures::png_of(fixtures::qr_gray(kLink));
  // The reply is the link encoded as a JSON string, quotes included.
  const auto link = std::make_pair(true, std::string("\"") + kLink + "\"");
  // A byte vector converts to a JSON array of numbers.
  EXPECT_EQ(rig.call({{"imageData", png}}), link);
  // As the bridge delivers an array of small integers.
  EXPECT_EQ(rig.call({{"imageData", nlohmann::json::binary(png)}}), link);
  // An empty byte array is rejected.
  EXPECT_EQ(rig.call({{"imageData", nlohmann::json::array()}}).first, false);
  auto missing = rig.call(nlohmann::json::object());
  EXPECT_EQ(missing.first, false);
  EXPECT_THAT(missing.second, ::testing::HasSubstr("invalid args `imageData` for command `decode_qr`"));
}

// The calling thread plays the window loop: it gets decode_qr's call off its hands at once
// and answers the next call while the ladder works on a large image without a code.
TEST(DecodeQrCommand, TheCallingThreadAnswersOtherCallsMeanwhile) {
  CommandRig rig;
  GrayImage large = gray_of(1500, 1000, std::vector<std::uint8_t>(1500 * 1000));
  // A horizontal ramp repeated on every row: large enough to keep the ladder busy, with no code in
  // it.
  for (std::size_t i = 0; i < large.pixels.size(); ++i) large.pixels[i] = static_cast<std::uint8_t>(i % 1500 * 7 % 256);
  rig.dispatch("decode_qr", {{"imageData", nlohmann::json::binary(fixtures::png_of(large))}});
  {
    // Uses the same mutex as the answers, so this marker is ordered against them.
    std::lock_guard lock(rig.responses.mutex);
    rig.responses.order.push_back("dispatch returned");
  }
  rig.dispatch("check_permissions", nlohmann::json::object());
  EXPECT_EQ(rig.wait_for("decode_qr"), std::make_pair(false, AppError::NoQrFound().to_json()));
  std::lock_guard lock(rig.responses.mutex);
  // The marker comes first, so dispatch did not wait for the ladder. check_permissions was
  // answered while the ladder was still working.
  EXPECT_THAT(rig.responses.order, ElementsAre("dispatch returned", "answer check_permissions", "answer decode_qr"));
}

}  // namespace
}  // namespace vorlane::qr
