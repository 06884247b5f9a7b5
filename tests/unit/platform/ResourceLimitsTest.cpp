// The agent's own descriptor limit at start-up.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include "platform/ResourceLimits.h"

namespace pellion::test::resourcelimits {

TEST(ResourceLimits, TheSoftDescriptorLimitIsRaisedToTheHardOne) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max <= 256)
    GTEST_SKIP() << "the hard limit leaves no room to lower the soft one";
  rlimit lowered = old;
  lowered.rlim_cur = 256; // a desktop default would be 1024
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);
  EXPECT_TRUE(RaiseOpenFilesLimit());
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  setrlimit(RLIMIT_NOFILE, &old);
}

} // namespace pellion::test::resourcelimits
