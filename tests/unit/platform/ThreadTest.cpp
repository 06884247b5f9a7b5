/*
 * Tests Thread in three ways. Inside a body, Current() returns the object that runs it even before
 * the owner's pointer is assigned. A Thread destroyed by its own body lets that body finish.
 * RequestTerminate wakes WaitForTerminate so that Join returns.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "platform/Thread.h"

using namespace pellion;

TEST(Thread, BodyReachesItsThreadBeforeTheOwnerHoldsIt) {
  // Repeated so the body often runs before make_unique's result is stored in thread.
  for (int round = 0; round < 200; ++round) {
    std::atomic<Thread*> seen{nullptr};
    std::unique_ptr<Thread> thread;
    thread = std::make_unique<Thread>([&seen] {
      Thread& self = *Thread::Current();
      seen.store(&self);
      while (!self.WaitForTerminate(std::chrono::milliseconds(5))) {
      }
    });
    while (seen.load() == nullptr)
      std::this_thread::yield();
    EXPECT_EQ(seen.load(), thread.get());
    thread.reset();
  }
  EXPECT_EQ(Thread::Current(), nullptr);
}

TEST(Thread, DestroyedOnItsOwnThreadLetsTheBodyEnd) {
  std::atomic<bool> ended{false};
  auto holder = std::make_shared<std::unique_ptr<Thread>>();
  std::atomic<bool> assigned{false};
  *holder = std::make_unique<Thread>([holder, &assigned, &ended] {
    // Waits until holder is filled, so the reset below destroys the Thread rather than an empty
    // pointer.
    while (!assigned.load())
      std::this_thread::yield();
    holder->reset(); // the last owner goes away on the thread itself
    EXPECT_EQ(Thread::Current(), nullptr);
    ended.store(true);
  });
  assigned.store(true);
  while (!ended.load())
    std::this_thread::yield();
}

TEST(Thread, TerminateWakesASleepingBodyAndFinishedFollows) {
  Thread thread([] { Thread::Current()->WaitForTerminate(std::chrono::hours(1)); });
  EXPECT_FALSE(thread.TerminateRequested());
  thread.RequestTerminate();
  thread.Join();
  EXPECT_TRUE(thread.Finished());
  EXPECT_FALSE(thread.Joinable());
}
