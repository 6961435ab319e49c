// The portal-domain test on final addresses.
#include <gtest/gtest.h>

#include "app/portal/zra_domain.h"

namespace {

// Each row checks the suffix rule. The bare domain and its subdomains pass over http or https,
// with a port, a path, a query or upper-case letters. A lookalike prefix, the domain used as a
// leading label, a trailing dot, userinfo before the host, IP literals, unparsable text and empty
// text all fail.
TEST(ZraDomain, Table) {
  const struct {
    const char* url;
    bool expected;
  } cases[] = {
      {"https://zra.org.zm/", true},
      {"https://portal.zra.org.zm/invoice?id=1", true},
      {"http://a.b.zra.org.zm:8080/", true},
      {"https://PORTAL.ZRA.ORG.ZM/", true},
      {"https://evilzra.org.zm/", false},
      {"https://zra.org.zm.evil.com/", false},
      {"https://portal.zra.org.zm./", false},
      {"https://zra.org.zm@evil.com/", false},
      {"https://41.72.108.82/", false},
      {"https://[::1]/", false},
      {"not a url", false},
      {"", false},
  };
  // The url is streamed into each failure message so that a failing row names itself.
  for (const auto& c : cases) EXPECT_EQ(vorlane::is_zra_domain(c.url), c.expected) << c.url;
}

// The second argument replaces the default domain. The last check shows that an IP-address host is
// refused even when its text ends with the given suffix.
TEST(ZraDomain, InjectedDomain) {
  EXPECT_TRUE(vorlane::is_zra_domain("https://portal.test.example/", "test.example"));
  EXPECT_FALSE(vorlane::is_zra_domain("https://portal.zra.org.zm/", "test.example"));
  EXPECT_FALSE(vorlane::is_zra_domain("https://1.2.3.4/", "2.3.4"));
}

}  // namespace
