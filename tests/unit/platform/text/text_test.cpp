// The text rules and the callers that follow them: which bytes are UTF-8 and how the rest
// is repaired, percent escapes and hex digits, and White_Space at the ends of a text.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/qr_ladder.h"
#include "app/records/settings.h"
#include "app/records/text_file.h"
#include "platform/text/hex.h"
#include "platform/text/percent.h"
#include "platform/text/utf8.h"
#include "platform/text/white_space.h"
#include "platform/url/url.h"
#include "shell/bundle/asset_lookup.h"
#include "tests/integration/screen_fixtures.h"

namespace {

namespace fs = std::filesystem;

const std::string kFffd = "\xEF\xBF\xBD";

struct Utf8Case {
  std::string bytes;
  bool valid;
  std::string repaired;  // one U+FFFD per maximal ill-formed subpart
};

const Utf8Case kUtf8Cases[] = {
    {"plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", true, "plain \xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80"},
    {"\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF", true, "\xDF\xBF\xEF\xBF\xBF\xF4\x8F\xBF\xBF"},  // highest of each length
    {std::string("a\0b", 3), true, std::string("a\0b", 3)},
    {"caf\xE9", false, "caf" + kFffd},   // Latin-1
    {"\xC0\xAF", false, kFffd + kFffd},  // overlong lead, lone continuation
    {"\xC1\xBF", false, kFffd + kFffd},
    {"\xE0\x80\x80", false, kFffd + kFffd + kFffd},  // E0 needs A0..BF next
    {"\xE0\x9F\xBF", false, kFffd + kFffd + kFffd},
    {"\xED\xA0\x80", false, kFffd + kFffd + kFffd},               // a surrogate
    {"\xED\x9F\xBF", true, "\xED\x9F\xBF"},                       // just below them
    {"\xF0\x8F\xBF\xBF", false, kFffd + kFffd + kFffd + kFffd},   // overlong four bytes
    {"\xF4\x90\x80\x80", false, kFffd + kFffd + kFffd + kFffd},   // above U+10FFFF
    {"\xF0\x9F\x98", false, kFffd},                               // truncated at the end: one subpart
    {"\xE2\x82x", false, kFffd + "x"},                            // truncated before ASCII
    {"\xE2\x82\xE2\x82\xAC", false, kFffd + "\xE2\x82\xAC"},      // truncated before a lead
    {"\xF0\x9F\x98\x80\x80", false, "\xF0\x9F\x98\x80" + kFffd},  // a continuation too many
    {"\xF5\xFF\xF8\x80", false, kFffd + kFffd + kFffd + kFffd},
};

TEST(Utf8, ValidityAndRepair) {
  for (const auto& c : kUtf8Cases) {
    EXPECT_EQ(platform::text::is_valid_utf8(c.bytes), c.valid) << c.bytes;
    EXPECT_EQ(platform::text::decode_utf8_lossy(c.bytes), c.repaired) << c.bytes;
  }
}

TEST(Utf8, EncodesEachLengthAtItsBounds) {
  const struct {
    char32_t code_point;
    std::string bytes;
  } cases[] = {
      {0x00, std::string(1, '\0')},
      {0x7F, "\x7F"},
      {0x80, "\xC2\x80"},
      {0x7FF, "\xDF\xBF"},
      {0x800, "\xE0\xA0\x80"},
      {0xFFFF, "\xEF\xBF\xBF"},
      {0x10000, "\xF0\x90\x80\x80"},
      {0x10FFFF, "\xF4\x8F\xBF\xBF"},
  };
  for (const auto& c : cases) {
    std::string out = "a";
    platform::text::append_utf8(out, c.code_point);
    EXPECT_EQ(out, "a" + c.bytes) << static_cast<unsigned>(c.code_point);
  }
}

// A file named for the test in the system's temporary folder, removed at the end.
class ScratchFile {
 public:
  explicit ScratchFile(const std::string& bytes)
      : path_(fs::temp_directory_path() / ("vorlane_text_test_" + std::to_string(::getpid()))) {
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~ScratchFile() { fs::remove(path_); }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

TEST(Utf8, SettingsFilesAreReadOnlyWhenValid) {
  for (const auto& c : kUtf8Cases) {
    const ScratchFile file(c.bytes);
    auto read = vorlane::read_utf8_file(file.path());
    ASSERT_EQ(read.ok(), c.valid) << c.bytes;
    EXPECT_EQ(read.ok() ? *read : read.error(), c.valid ? c.bytes : "stream did not contain valid UTF-8");
  }
}

TEST(Utf8, QrPayloadsAreTakenOnlyWhenValid) {
  for (const auto& c : kUtf8Cases) {
    const auto text = vorlane::qr::try_decode_qr(vorlane::fixtures::qr_gray(c.bytes));
    if (c.valid) {
      EXPECT_EQ(text, c.bytes);
    } else {
      EXPECT_EQ(text, std::nullopt) << c.bytes;
    }
  }
}

std::string percent_encoded(std::string_view bytes) {
  std::string out;
  for (char b : bytes) out += fmt::format("%{:02x}", static_cast<unsigned char>(b));
  return out;
}

TEST(Utf8, AssetPathsAreRepairedAfterDecoding) {
  for (const auto& c : kUtf8Cases) {
    EXPECT_EQ(shell::bundle::percent_decode_lossy(percent_encoded(c.bytes)), c.repaired) << c.bytes;
  }
}

TEST(PercentDecoding, EachEscapeOnceThenAssetPathsAreRepaired) {
  const struct {
    std::string in;
    std::string bytes;
    std::string asset_path;
  } cases[] = {
      {"%41%42", "AB", "AB"},
      {"%e2%82%ac", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%E2%82%Ac", "\xE2\x82\xAC", "\xE2\x82\xAC"},
      {"%2541", "%41", "%41"},
      {"%%41", "%A", "%A"},
      {"%zz%4", "%zz%4", "%zz%4"},
      {"%4g%g4%", "%4g%g4%", "%4g%g4%"},
      {"100%", "100%", "100%"},
      {"a%2F..%5Cb", "a/..\\b", "a/..\\b"},
      {"%00x", std::string("\0x", 2), std::string("\0x", 2)},
      {"%ff", "\xFF", kFffd},
      {"%e2%82x", "\xE2\x82x", kFffd + "x"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(platform::text::percent_decode(c.in), c.bytes) << c.in;
    EXPECT_EQ(shell::bundle::percent_decode_lossy(c.in), c.asset_path) << c.in;
  }
}

// Hosts are decoded once before they are checked (the path keeps its escapes); numbers in
// hosts take hex digits of either case.
TEST(Urls, HostEscapesAndHexNumbers) {
  const struct {
    const char* in;
    const char* out;  // nullptr: refused
  } cases[] = {
      {"https://%41%62.c/%41", "https://ab.c/%41"},
      {"https://a%2eb/", "https://a.b/"},
      {"https://%31%32%37.0.0.%31/", "https://127.0.0.1/"},
      {"https://%2541/", nullptr},  // "%41" after one decoding: "%" is no host character
      {"https://a%4/", nullptr},
      {"https://a%zz/", nullptr},
      {"https://%C3%A9.c/", nullptr},  // international
      {"https://a%20b/", nullptr},
      {"https://0xAb.0Xcd.0xEF.0x1/", "https://171.205.239.1/"},
      {"https://0x/", "https://0.0.0.0/"},
      {"https://[AbCd:eF01::fFfF]/", "https://[abcd:ef01::ffff]/"},
      {"https://0xg.1/", nullptr},
      {"https://[::g]/", nullptr},
  };
  for (const auto& c : cases) {
    auto url = platform::url::parse(c.in);
    if (c.out == nullptr) {
      EXPECT_FALSE(url) << c.in;
    } else {
      ASSERT_TRUE(url) << c.in << ": " << url.error();
      EXPECT_EQ(url->serialize(), c.out) << c.in;
    }
  }
}

TEST(HexDigits, EitherCaseAndNothingElse) {
  constexpr std::string_view kDigits = "0123456789abcdef";
  for (int i = 0; i < 256; ++i) {
    const char c = static_cast<char>(i);
    const char lower = c >= 'A' && c <= 'F' ? static_cast<char>(c - 'A' + 'a') : c;
    const std::size_t at = kDigits.find(lower);
    const int expected = at == std::string_view::npos ? -1 : static_cast<int>(at);
    EXPECT_EQ(platform::text::hex_digit_value(c), expected) << i;
    EXPECT_EQ(platform::text::is_hex_digit(c), expected >= 0) << i;
  }
}

TEST(HexDigits, SettingsEscapesTakeEitherCase) {
  const struct {
    const char* escaped;
    const char* name;  // the active format name it gives; nullptr: refused
    const char* error;
  } cases[] = {
      {R"(\u00C9\u00e9\u0041)",
       "\xC3\x89\xC3\xA9"
       "A",
       nullptr},
      {R"(\uD83D\uDe00)", "\xF0\x9F\x98\x80", nullptr},
      {R"(\u07FF\u0800\uFFFF)", "\xDF\xBF\xE0\xA0\x80\xEF\xBF\xBF", nullptr},
      {R"(\u00G0)", nullptr, "invalid escape at line 1 column 41"},
      {R"(\u00/0)", nullptr, "invalid escape at line 1 column 41"},
  };
  for (const auto& c : cases) {
    const std::string text = std::string(R"({"formats":[],"active_format_name":")") + c.escaped + "\"}";
    auto read = vorlane::parse_settings_text(text);
    if (c.name == nullptr) {
      ASSERT_FALSE(read.ok()) << text;
      EXPECT_EQ(read.error(), c.error) << text;
    } else {
      ASSERT_TRUE(read.ok()) << text << ": " << read.error();
      EXPECT_EQ(read->active_format_name, c.name) << text;
    }
  }
}

struct TrimCase {
  std::string in;
  std::string out;
};

const TrimCase kTrimCases[] = {
    {"https://a.b/x", "https://a.b/x"},
    {" \t\n\v\f\r x \r\n", "x"},
    {"\u00A0\u0085x\u1680\u2028\u3000", "x"},
    {"\u2000\u2001\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200Ax\u2029\u202F\u205F", "x"},
    {"\u200Bx\uFEFF", "\u200Bx\uFEFF"},  // zero-width space and BOM are not White_Space
    {"\u180Ex\u200C", "\u180Ex\u200C"},
    {"\x1C\x1Dx\x1E\x1F", "\x1C\x1Dx\x1E\x1F"},
    {"a  \u00A0 b\nc", "a  \u00A0 b\nc"},  // inside stays
    {"\u00E9t\u00E9 ", "\u00E9t\u00E9"},   // multibyte ends that are not space stay
    {"\u0100\u00A0", "\u0100"},
    {" \u00A0 ", ""},
    {"", ""},
    // Bytes that are no UTF-8 are never White_Space, even where they decode loosely to one.
    {"\xC2\x05x\xC2", "\xC2\x05x\xC2"},
    {"\xE2\x80x\xE2\x80", "\xE2\x80x\xE2\x80"},
    {"\xC0\xA0x\xE0\x80\xA0", "\xC0\xA0x\xE0\x80\xA0"},  // overlong spaces
    {"\xC2\xA0\xC2\xA0\x80", "\x80"},                    // a stray continuation after spaces
    {"\xFF \xC2\xA0", "\xFF"},
    {"\x85x\xA0", "\x85x\xA0"},  // U+0085 and U+00A0 in Latin-1
};

// Page values and a phone's link text are trimmed alike.
TEST(WhiteSpace, TrimmedAtBothEnds) {
  for (const auto& c : kTrimCases) {
    const std::string_view kept = platform::text::trim_white_space(c.in);
    EXPECT_EQ(kept, c.out) << c.in;
    EXPECT_EQ(platform::text::leading_white_space(c.in), kept.data() - c.in.data()) << c.in;
  }
}

}  // namespace
