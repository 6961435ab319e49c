// The opener's URL scope: the four allowed prefixes, matched case-sensitively on the whole link.
#include <gtest/gtest.h>

#include "shell/acl/glob.h"
#include "shell/acl/opener_scope.h"

namespace {

// Each pattern is a scheme followed by a glob star, so the whole link must begin with one of these
// exact prefixes.
const std::vector<std::string> kScope{"mailto:*", "tel:*", "http://*", "https://*"};

TEST(OpenerScope, OpensOnlyLinksOfTheFourSchemes) {
  for (const char* url : {"https://example.com/a?b=c#d", "http://127.0.0.1:8080/", "mailto:someone@example.com",
                          "tel:+260971234567", "https://", "https://x/ y\n"}) {
    EXPECT_TRUE(shell::acl::opener_allows(kScope, url, std::nullopt)) << url;
  }
  for (const char* url :
       {"file:///etc/passwd", "HTTPS://example.com/", "Mailto:x@y", "javascript:alert(1)", " https://example.com",
        "httpx://example.com", "https:/example.com", "app://localhost/", "", "smb://host/share"}) {
    auto refused = shell::acl::opener_allows(kScope, url, std::nullopt);
    ASSERT_FALSE(refused) << url;
    EXPECT_EQ(refused.error(), std::string("Not allowed to open url ") + url);
  }
}

TEST(OpenerScope, ANamedProgramIsRefusedEvenForAllowedLinks) {
  // Naming a program refuses the link even when it matches the scope, and the error names the
  // program.
  auto refused = shell::acl::opener_allows(kScope, "https://example.com/", std::string("firefox"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "Not allowed to open url https://example.com/ with firefox");
}

TEST(Glob, StarSpansSlashesAndQuestionMarkOneCharacter) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const std::string many_a(50, 'a');
  for (const Case& c :
       {Case{"main", "main", true}, Case{"main", "main2", false}, Case{"main", "Main", false}, Case{"*", "", true},
        Case{"a*b*c", "a/x/b/y/c", true}, Case{"a*b*c", "a/x/b/y/", false}, Case{"ma?n", "main", true},
        Case{"ma?n", "man", false}, Case{"*aaa*b", many_a.c_str(), false}}) {
    EXPECT_EQ(shell::acl::glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
  }
}

}  // namespace
