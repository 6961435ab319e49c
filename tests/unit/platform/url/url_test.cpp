// Serialising http(s) URLs as the URL Standard does, and what does not parse.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "platform/url/url.h"

namespace {

// Parsing lowercases scheme and host and drops the default port (443 for https, 80 for http, also
// when written 0443). It removes tabs and newlines, trims outer spaces and reads backslashes as
// slashes. It removes dot segments, including %2e, never above the root. It escapes spaces, quotes
// and backtick, writes hex and single-number IPv4 hosts dotted, and lowercases IPv6 with its first
// longest zero run compressed.
TEST(UrlParse, Serialises) {
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"HTTPS://Portal.ZRA.org.zm", "https://portal.zra.org.zm/"},
      {"https://portal.zra.org.zm:443/a?b#c", "https://portal.zra.org.zm/a?b#c"},
      {"http://portal.zra.org.zm:80/", "http://portal.zra.org.zm/"},
      {"http://portal.zra.org.zm:8443/", "http://portal.zra.org.zm:8443/"},
      {"https://h:0443/", "https://h/"},
      {"  https://h/x\t\ny \n", "https://h/xy"},
      {"https:\\\\h\\a\\b", "https://h/a/b"},
      {"https:h/p", "https://h/p"},
      {"https://h/a/./b/../c/%2e%2E/d", "https://h/a/d"},
      {"https://h/a/..", "https://h/"},
      {"https://h/a/b/../../../c", "https://h/c"},
      {"https://h//a/..//b", "https://h///b"},
      {"https://h/a/b/.%2E", "https://h/a/"},
      {"https://h/a/./", "https://h/a/"},
      {"https://h/a b/é?q=a b'\"#f g`", "https://h/a%20b/%C3%A9?q=a%20b%27%22#f%20g%60"},
      {"https://user:p%40ss@h/", "https://user:p%40ss@h/"},
      {"https://0x7F.1/", "https://127.0.0.1/"},
      {"https://2130706433/", "https://127.0.0.1/"},
      {"https://[0:0:0:0:0:0:0:1]:8080/", "https://[::1]:8080/"},
      {"https://[2001:DB8:0:0:1:0:0:1]/", "https://[2001:db8::1:0:0:1]/"},
      {"https://[::ffff:192.168.0.1]/", "https://[::ffff:c0a8:1]/"},
      {"https://portal.zra.org.zm./", "https://portal.zra.org.zm./"},
      {"https://h/?", "https://h/?"},
  };
  // Empty path segments are kept: "//a/..//b" splits into "", a, .., "", b. The ".." drops a,
  // leaving three slashes before b.
  for (const auto& c : cases) {
    auto url = platform::url::parse(c.in);
    ASSERT_TRUE(url) << c.in << ": " << url.error();
    EXPECT_EQ(url->serialize(), c.out) << c.in;
  }
}

// Refused inputs include: no scheme or one other than http(s), an empty host, a port above 65535
// or with a non-digit, and a space or escaped slash in the host. Also refused: an octet above 255,
// a fifth IPv4 part, an unclosed or nine-piece IPv6 literal, and a non-ASCII host.
TEST(UrlParse, Refuses) {
  for (const char* in : {"", "portal.zra.org.zm/x", "/relative", "see http here", "ftp://h/", "file:///etc/passwd",
                         "javascript:alert(1)", "https://", "https://:80/", "https://h:65536/", "https://h:8x/",
                         "https://h h/", "https://h%2fx/", "https://256.0.0.1/", "https://1.2.3.4.5/", "https://[::1/",
                         "https://[1:2:3:4:5:6:7:8:9]/", "https://bücher.example/"}) {
    EXPECT_FALSE(platform::url::parse(in)) << in;
  }
}

// What serialized_size counts is what parse and serialize build; its errors are parse's.
TEST(UrlParse, SerializedSizeIsTheLengthOfTheSerialisation) {
  std::vector<std::string> links{"HTTPS://Portal.ZRA.org.zm",
                                 "  https://h/x\t\ny \n",
                                 "https:\\\\h\\a",
                                 "https://user:p%40ss@h/",
                                 "https://:@h/",
                                 "https://u:@h/",
                                 "https://:p@h/",
                                 "https://h:0443/",
                                 "https://h:/",
                                 "https://[::1]:8080/a?b#c",
                                 "https://0x7F.1/",
                                 "https://h/?",
                                 "https://h/#",
                                 "https://h/a b/é?q=a b'\"#f g`#?",
                                 "https://h:8x/",
                                 "ftp://h/",
                                 "relative/x",
                                 "https://h h/",
                                 "https://h:65536/"};
  // Links made of pieces drawn from a fixed seed.
  const std::vector<std::string> pieces{"http:", "HTTPS:", "//",       "\\",  "/",  "user", ":",   "@",     "h",
                                        "H",     "1",      "0x7f",     ".",   "..", "%2e",  "%2E", "[::1]", "8080",
                                        "80",    "443",    "?",        "#",   " ",  "\t",   "\n",  "\"",    "<",
                                        "`",     "{",      "\xC3\xA9", "%41", "a",  "x y",  "'"};
  // The fixed seed makes the 4000 generated links the same on every run, so a failing link printed
  // by the assertions can be rerun.
  std::mt19937 random(16);
  for (int i = 0; i < 4000; ++i) {
    std::string link = i % 4 == 0 ? "" : pieces[random() % 2] + "//h";
    for (auto n = random() % 14; n > 0; --n) link += pieces[random() % pieces.size()];
    links.push_back(link);
  }
  for (const std::string& link : links) {
    const auto url = platform::url::parse(link);
    const auto size = platform::url::serialized_size(link);
    // Failing input must fail in both functions with the same error text.
    ASSERT_EQ(size.ok(), url.ok()) << link;
    if (!url) {
      EXPECT_EQ(size.error(), url.error()) << link;
      continue;
    }
    EXPECT_EQ(*size, url->serialize().size()) << link;
    // The parsed URL's own count must agree with the free function's.
    EXPECT_EQ(url->serialized_size(), *size) << link;
  }
}

TEST(UrlParse, ResolvesReferencesAgainstABase) {
  // The base has a non-default port, a query and a fragment, so each result shows which parts a
  // reference keeps.
  auto base = platform::url::parse("https://portal.zra.org.zm:8443/a/b/c?q=1#f");
  ASSERT_TRUE(base);
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"/x", "https://portal.zra.org.zm:8443/x"},           {"x/y", "https://portal.zra.org.zm:8443/a/b/x/y"},
      {"../x", "https://portal.zra.org.zm:8443/a/x"},       {"../../../../x", "https://portal.zra.org.zm:8443/x"},
      {"?z=2", "https://portal.zra.org.zm:8443/a/b/c?z=2"}, {"#g", "https://portal.zra.org.zm:8443/a/b/c?q=1#g"},
      {"", "https://portal.zra.org.zm:8443/a/b/c?q=1"},     {"//other.example/p", "https://other.example/p"},
      {"https:x", "https://portal.zra.org.zm:8443/a/b/x"},  // same scheme without slashes: relative
      {"http:other.example/p", "http://other.example/p"},   {"HTTP://Other.Example:80/p", "http://other.example/p"},
  };
  // References without a scheme or authority keep port 8443, and "" drops only the fragment.
  // "//other.example/p" keeps the scheme but takes a new host and no port. A scheme equal to the
  // base's, without slashes, is read as relative, while a different scheme is parsed as absolute.
  for (const auto& c : cases) {
    auto url = platform::url::parse(c.in, *base);
    ASSERT_TRUE(url) << c.in << ": " << url.error();
    EXPECT_EQ(url->serialize(), c.out) << c.in;
  }
  // A non-http(s) scheme and an empty authority are refused even with a base.
  EXPECT_FALSE(platform::url::parse("ftp://h/x", *base));
  EXPECT_FALSE(platform::url::parse("//", *base));
}

TEST(UrlParse, AmbiguousReferences) {
  const struct {
    const char* in;
    bool ambiguous;
  } cases[] = {
      {"https://portal.zra.org.zm\\@evil.example/ok", true},
      {"https:\\\\evil.example\\ok", true},
      {"/a\\b", true},
      {"https://portal.zra.org.zm@evil.example/ok", true},
      {"https://portal.zra.org.zm%5C@evil.example/ok", true},
      {"//user@evil.example/", true},
      {"https:/user@evil.example/", true},
      {"https://portal.zra.org.zm\t@evil.example/ok", true},
      {"https://portal.zra.org.zm\r@evil.example/ok", true},
      {"https://portal.zra.org.zm/\nx", true},
      {"https://portal.zra.org.zm/ok\x7f", true},
      {"https://portal.zra.org.zm/a@b?c=@#@", false},
      {"/path@x", false},
      {"../x?y=@", false},
      {"https://portal.zra.org.zm.evil.example/ok", false},
      {"https://portal.zra.org.zm./ok", false},
  };
  // These cases count as ambiguous: a backslash anywhere, an '@' that lands in the authority (even
  // after one slash, or after %5C, a tab or a CR), and a newline or DEL in the path. An '@' in the
  // path, query or fragment is not ambiguous, nor is a host that only begins with the expected
  // name or ends in a dot.
  for (const auto& c : cases) EXPECT_EQ(platform::url::is_ambiguous(c.in), c.ambiguous) << c.in;
}

}  // namespace
