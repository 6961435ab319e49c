// The decode_qr ladder (with a recording decoder and with ZXing), Otsu's threshold, the
// binarisation and the "http" test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "shell/runtime/runtime.h"
#include "src/commands/qr_ladder.h"
#include "src/lib/dispatcher.h"
#include "src/websocket/server_state.h"
#include "tests/integration/screen_fixtures.h"

namespace vorlane::qr {
namespace {

using image::GrayImage;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::StartsWith;

// Takes the pixel buffer exactly as given, with no size check, so a test can pass more bytes than
// width times height.
GrayImage gray_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) { return GrayImage{w, h, std::move(px)}; }

struct LadderRun {
  std::vector<std::string> lines;
  // Starts as NoQrFound only so the struct can be built before the call; run always overwrites it
  // with decode_qr's result.
  Result<std::string, AppError> result = Err{AppError::NoQrFound()};
};

LadderRun run(std::span<const std::uint8_t> file, const QrDecoder& decoder) {
  LadderRun r;
  // Each logged line is copied into an owned string, because a string_view handed to the callback
  // need not outlive the call.
  r.result = decode_qr(file, decoder, [&](std::string_view line) { r.lines.emplace_back(line); });
  return r;
}

// A decoder that records every image it is handed and answers at one attempt (1-based).
struct RecordingDecoder {
  // Copies of every image passed to the decoder, in call order, so a test can compare each attempt
  // with the picture it expects.
  std::vector<GrayImage> seen;
  // A 1-based attempt number; with 0 the decoder never answers, because seen holds at least one
  // image whenever it is compared.
  int answer_at = 0;
  std::string answer = "https://portal.example/invoice?id=1";

  // The returned function captures this, so the RecordingDecoder must outlive it and stay in place
  // while the ladder runs.
  QrDecoder fn() {
    return [this](const GrayImage& img) -> std::optional<std::string> {
      seen.push_back(img);
      // The size is checked after the push, so it equals the current attempt number: with
      // answer_at = 2, the first call gives nullopt and the second gives answer.
      if (static_cast<int>(seen.size()) == answer_at) return answer;
      return std::nullopt;
    };
  }
};

// The image is taken by value, so the caller's picture stays untouched while the expected
// binarised copy is built.
GrayImage binarised(GrayImage img, std::uint8_t t) {
  apply_threshold(img, t);
  return img;
}

// A 6x4 gradient, so that every threshold gives a different picture.
GrayImage gradient() {
  std::vector<std::uint8_t> px;
  // Pixel i is i*11, from 0 to 253. Each fixed threshold first whitens a different index: 100 at
  // i=10 (110), 120 at i=11 (121), 140 at i=13 (143), 160 at i=15 (165) and 180 at i=17 (187).
  for (int i = 0; i < 24; ++i) px.push_back(static_cast<std::uint8_t>(i * 11));
  return gray_of(6, 4, px);
}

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
  // The cases pin the rule that a two-level image gives its darker level (0, 50, 14), so
  // thresholding at it whitens every pixel. A single level or an empty image gives 0. Bytes beyond
  // width times height are ignored: {0,255} plus extras gives the same 0 as pure black and white.
  for (const auto& c : cases) EXPECT_EQ(otsu_threshold(c.image), c.expected) << c.name;
}

TEST(ApplyThreshold, MapsAtAndAboveToWhite) {
  GrayImage img = gray_of(5, 1, {0, 99, 100, 101, 255});
  // A pixel becomes 255 when it is at or above the threshold and 0 otherwise, so 99 goes black and
  // 100 goes white.
  apply_threshold(img, 100);
  EXPECT_THAT(img.pixels, ElementsAre(0, 0, 255, 255, 255));
  GrayImage all = gray_of(3, 1, {0, 1, 255});
  // Threshold 0 whitens everything, including pixel 0.
  apply_threshold(all, 0);
  EXPECT_THAT(all.pixels, ElementsAre(255, 255, 255));
}

TEST(CheckQrText, CaseSensitiveSubstring) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {{"https://portal.zra.org.zm/x", true}, {"see http inside", true}, {"HTTPS://X", false},
               {"Http://x", false}, {"", false}, {"htt p", false}};
  // The check is a case-sensitive search for "http" anywhere in the text. On success the text is
  // returned unchanged; on failure the error carries the same text.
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

// The thirteen attempts are: raw, Otsu, the five fixed thresholds, then on the 2x image Otsu and
// the same five thresholds.
TEST(Ladder, ThirteenAttemptsOnFreshCopiesThenNoQrFound) {
  const GrayImage gray = gradient();
  const auto file = fixtures::png_of(gray);
  RecordingDecoder decoder;
  LadderRun r = run(file, decoder.fn());

  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), AppError::NoQrFound());
  const std::uint8_t otsu = otsu_threshold(gray);
  const GrayImage enlarged = image::enlarge_2x(gray);
  const std::uint8_t otsu2 = otsu_threshold(enlarged);
  // Every expected picture is built from the unmodified gray or enlarged image. If the ladder
  // thresholded one buffer in place, later attempts would differ from these.
  std::vector<GrayImage> expected = {gray, binarised(gray, otsu)};
  for (auto t : QR_THRESHOLDS) expected.push_back(binarised(gray, t));
  expected.push_back(binarised(enlarged, otsu2));
  for (auto t : QR_THRESHOLDS) expected.push_back(binarised(enlarged, t));
  // The count is 1 + 1 + 5 + 1 + 5 = 13, with five thresholds in QR_THRESHOLDS, as the five
  // "trying threshold" lines below show.
  ASSERT_EQ(decoder.seen.size(), 13u);
  for (std::size_t i = 0; i < 13; ++i) EXPECT_EQ(decoder.seen[i], expected[i]) << "attempt " << i + 1;

  // Eleven lines in all. The 2x stage logs a single line for its Otsu step and none for its fixed
  // thresholds.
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

TEST(Ladder, FirstTextEndsTheLadderWithItsSuccessLine) {
  const GrayImage gray = gradient();
  const auto file = fixtures::png_of(gray);
  const std::string otsu = std::to_string(otsu_threshold(gray));
  const std::string otsu2 = std::to_string(otsu_threshold(image::enlarge_2x(gray)));
  struct Case {
    int attempt;
    std::string success_line;
    // Lines before success are the two header lines plus one "trying" line per attempt through
    // attempt 8. So attempt 7 gives 9 + 1 = 10, and attempts 8 to 13 all give 10 + 1 = 11.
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
    // No attempt runs after the one that answered.
    EXPECT_EQ(decoder.seen.size(), static_cast<std::size_t>(c.attempt));
    ASSERT_EQ(r.lines.size(), c.line_count) << c.attempt;
    EXPECT_EQ(r.lines.back(), c.success_line + decoder.answer);
  }
}

// Text without "http" ends the ladder at once with InvalidQrUrl and does not fall through to later
// strategies.
TEST(Ladder, TextWithoutHttpFailsAtOnceWithoutLaterAttempts) {
  RecordingDecoder decoder;
  decoder.answer_at = 2;
  decoder.answer = "INVOICE 42";
  LadderRun r = run(fixtures::png_of(gradient()), decoder.fn());
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), AppError::InvalidQrUrl("INVOICE 42"));
  EXPECT_EQ(decoder.seen.size(), 2u);
  // The "QR decoded" line is logged before the "http" check, so it appears even though the call
  // fails.
  EXPECT_THAT(r.lines.back(), StartsWith("[vorlane] QR decoded (otsu "));
}

TEST(Ladder, InputsThatAreNoImageFailBeforeTheLadder) {
  const std::vector<std::uint8_t> empty, text = {'h', 'e', 'l', 'l', 'o'};
  std::vector<std::uint8_t> truncated = fixtures::png_of(gradient());
  // Cutting the PNG to 30 bytes leaves a header that cannot be decoded as an image.
  truncated.resize(30);
  // The const_cast only adds const, so all three pointers in the braced list share one type.
  for (const std::vector<std::uint8_t>* file : {&empty, &text, const_cast<const std::vector<std::uint8_t>*>(&truncated)}) {
    RecordingDecoder decoder;
    LadderRun r = run(*file, decoder.fn());
    ASSERT_FALSE(r.result.ok());
    EXPECT_EQ(r.result.error().kind(), AppError::Kind::ScreenCapture);
    EXPECT_THAT(r.result.error().detail(), StartsWith("Failed to decode image: "));
    // Only the first log line appears: the failure happens before the image size is logged and
    // before any decoder call.
    EXPECT_THAT(r.lines, ElementsAre("[vorlane] decode_qr called with " + std::to_string(file->size()) + " bytes"));
    EXPECT_TRUE(decoder.seen.empty());
  }
}

// A link with a query string, used as the QR payload by the tests with the real decoder.
const char* kLink = "https://portal.zra.org.zm/invoice?sdc=SDC0001&no=42";

TEST(ZxingLadder, CleanCodeDecodesAtTheFirstAttempt) {
  LadderRun r = run(fixtures::png_of(fixtures::qr_gray(kLink)), try_decode_qr);
  ASSERT_TRUE(r.result.ok()) << r.result.error().text();
  EXPECT_EQ(*r.result, kLink);
  // Success at the raw attempt gives the two header lines, one "trying" line and the success line.
  ASSERT_EQ(r.lines.size(), 4u);
  EXPECT_EQ(r.lines[2], "[vorlane] trying raw grayscale...");
  EXPECT_EQ(r.lines[3], std::string("[vorlane] QR decoded (raw): ") + kLink);
}

TEST(ZxingLadder, LowContrastCodeNeedsAFixedThreshold) {
  // Two levels: Otsu picks the darker one and whitens everything; 180 separates them.
  LadderRun r = run(fixtures::png_of(fixtures::qr_gray(kLink, {.dark = 172, .light = 190})), try_decode_qr);
  ASSERT_TRUE(r.result.ok()) << r.result.error().text();
  EXPECT_EQ(*r.result, kLink);
  // Attempt 7 is the last fixed threshold before the 2x stage.
  EXPECT_EQ(r.lines.back(), std::string("[vorlane] QR decoded (thresh 180): ") + kLink);
}

TEST(ZxingLadder, PayloadThatIsNotUtf8GivesNoText) {
  // The lone high byte makes the payload invalid UTF-8. No attempt yields text, so the result is
  // NoQrFound rather than InvalidQrUrl.
  LadderRun r = run(fixtures::png_of(fixtures::qr_gray("https://portal.zra.org.zm/caf\xe9")), try_decode_qr);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), AppError::NoQrFound());
}

TEST(ZxingLadder, Utf8PayloadIsKeptByteForByte) {
  const std::string text = "https://portal.zra.org.zm/caf\xc3\xa9";
  EXPECT_EQ(try_decode_qr(fixtures::qr_gray(text)), text);
}

TEST(ZxingLadder, NoCodeGivesElevenLinesAndNoQrFound) {
  // A uniform 64x48 image at level 230: Otsu gives 0 for one level, as the fourth log line shows,
  // and all thirteen attempts fail.
  GrayImage blank = gray_of(64, 48, std::vector<std::uint8_t>(64 * 48, 230));
  LadderRun r = run(fixtures::png_of(blank), try_decode_qr);
  ASSERT_FALSE(r.result.ok());
  EXPECT_EQ(r.result.error(), AppError::NoQrFound());
  EXPECT_EQ(r.lines.size(), 11u);
  EXPECT_EQ(r.lines[3], "[vorlane] trying Otsu threshold (0)...");
}

TEST(ZxingAttempt, LeavesItsImageUnchanged) {
  const GrayImage code = fixtures::qr_gray(kLink);
  GrayImage copy = code;
  EXPECT_TRUE(try_decode_qr(copy).has_value());
  EXPECT_EQ(copy, code);
  // A 0x0 image gives no text rather than an error.
  EXPECT_FALSE(try_decode_qr(gray_of(0, 0, {})).has_value());
}

// The command as the page calls it: the argument read and the JSON reply.
TEST(DecodeQrCommand, RepliesWithTheLinkAsJsonString) {
  // One worker thread and one blocking thread are enough; the command answers through the
  // responder, not through dispatch_command's return value.
  shell::Runtime runtime(1, 1);
  ManagedServerState state;
  struct Capture final : Responder {
    std::promise<std::pair<bool, std::string>> p;
    void resolve(std::string v) override { p.set_value({true, v}); }
    // A promise can be set only once, so each call builds a fresh Capture.
    void reject(std::string e) override { p.set_value({false, e}); }
  };
  auto call = [&](nlohmann::json args) {
    auto responder = std::make_shared<Capture>();
    auto f = responder->p.get_future();
    // True means the command was accepted; the reply arrives later through the responder.
    EXPECT_TRUE(dispatch_command(Call{"decode_qr", Payload(std::move(args)), "main", responder},
                                 CommandContext{nullptr, &state, &runtime}));
    // Blocks until the command resolves or rejects on the runtime.
    return f.get();
  };
  auto png = fixtures::png_of(fixtures::qr_gray(kLink));
  // The reply is JSON text, so the link comes back inside double quotes.
  EXPECT_EQ(call({{"imageData", png}}), std::make_pair(true, std::string("\"") + kLink + "\""));
  // An empty byte array is accepted as an argument but rejected by the command.
  EXPECT_EQ(call({{"imageData", nlohmann::json::array()}}).first, false);
  auto missing = call(nlohmann::json::object());
  EXPECT_EQ(missing.first, false);
  EXPECT_THAT(missing.second, ::testing::HasSubstr("invalid args `imageData` for command `decode_qr`"));
}

}  // namespace
}  // namespace vorlane::qr
