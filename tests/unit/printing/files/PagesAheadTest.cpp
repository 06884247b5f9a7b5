/*
 * Checks that TPagesAhead still yields every page when threads cannot be started. The test reruns
 * itself as a child under a fresh user with its own thread limit. For 0, 1 and 2 startable
 * threads, Take must return pages in order, at most max(startable, 1) threads may make pages, and
 * either only the caller or only workers do.
 */
#include "printing/files/PagesAhead.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <mutex>
#include <set>
#include <string>
#include <system_error>
#include <thread>

#include "support/ThreadLimit.h"

using namespace pellion;

// Under a thread limit the workers that could start make every page, or the caller alone does;
// nothing ends the process.
TEST(PagesAhead, UnderAThreadLimitEveryPageIsMadeInOrder) {
  // Only root can create that user, so other runs skip; the parent just reports the child's
  // result.
  if (!test::IsTestChild()) {
    if (geteuid() != 0)
      GTEST_SKIP() << "making a user with a thread limit of its own needs root";
    auto child = test::RunTestCaseAsFreshUser("PagesAhead.UnderAThreadLimitEveryPageIsMadeInOrder");
    EXPECT_TRUE(child.passed) << child.output;
    return;
  }
  constexpr size_t kPages = 12;
  constexpr int kWorkers = 3;
  for (unsigned startable : {0u, 1u, 2u}) {
    std::mutex lock;
    std::set<std::thread::id> makers;
    std::set<int> workers;
    test::ThreadLimit limit(startable);
    if (startable == 0) {
      // Shows that at zero the limit really stops thread creation before TPagesAhead is tried.
      ASSERT_THROW(std::thread([] {}).join(), std::system_error) << "the limit does not hold";
    }
    {
      // The sets are shared by any threads making pages, so each insert takes the lock.
      TPagesAhead ahead(kPages, kWorkers, [&](size_t item, int worker) {
        std::lock_guard guard(lock);
        makers.insert(std::this_thread::get_id());
        workers.insert(worker);
        return TPostScriptImage{1, 1, std::to_string(item)};
      });
      for (size_t item = 0; item < kPages; ++item)
        EXPECT_EQ(ahead.Take(item).Code, std::to_string(item)) << startable;
    }
    // With no thread startable, only the caller may make pages; otherwise the caller must make
    // none, and worker numbers stay below the startable count.
    EXPECT_LE(makers.size(), std::max(startable, 1u)) << startable;
    if (startable == 0)
      EXPECT_EQ(makers, std::set<std::thread::id>{std::this_thread::get_id()});
    else
      EXPECT_EQ(makers.count(std::this_thread::get_id()), 0u) << startable;
    for (int worker : workers)
      EXPECT_LT(worker, static_cast<int>(std::max(startable, 1u))) << startable;
  }
}
