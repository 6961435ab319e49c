// The start-up raise of the descriptor limit.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "core/fs/descriptor_limit.h"

namespace {

// Lowers the soft limit to 64 first, so the raise has a gap to close. This needs a hard limit
// above 64, and the change lasts for the rest of the test process.
TEST(DescriptorLimit, SoftLimitIsRaisedToTheHardLimit) {
  rlimit limit{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &limit), 0);
  ASSERT_GT(limit.rlim_max, 64u);
  limit.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
  EXPECT_EQ(core::descriptor_limit(), 64u);

  EXPECT_EQ(core::raise_descriptor_limit(), limit.rlim_max);
  rlimit raised{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &raised), 0);
  EXPECT_EQ(raised.rlim_cur, limit.rlim_max);
  EXPECT_EQ(raised.rlim_max, limit.rlim_max);
  // When the soft limit is already at the hard limit, the call returns that value and changes
  // nothing.
  EXPECT_EQ(core::raise_descriptor_limit(), limit.rlim_max);  // already there: unchanged
}

}  // namespace
