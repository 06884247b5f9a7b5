/*
 * Tests for LoopMainThread, a loop on its own thread that runs work handed to it. Invoke runs a
 * function there, waits for it and returns whether it ran, while Post only queues it.
 * BeginShutdown releases callers still waiting, and after Stop no call is run. ServeUntil lets
 * code already on the loop serve other threads' calls while it waits for a condition.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/MainThread.h"

using namespace pellion;

TEST(MainThread, InvokeRunsOnTheLoopAndWaits) {
  LoopMainThread main;
  std::thread::id ranOn;
  bool ran = main.Invoke([&] { ranOn = std::this_thread::get_id(); });
  EXPECT_TRUE(ran);
  EXPECT_NE(ranOn, std::this_thread::get_id());
}

TEST(MainThread, PostKeepsOrder) {
  LoopMainThread main;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i)
    main.Post([&order, i] { order.push_back(i); });
  // The empty Invoke is queued behind all the posts, so once it returns every one of them has run.
  main.Invoke([] {});
  ASSERT_EQ(order.size(), 100u);
  for (int i = 0; i < 100; ++i)
    EXPECT_EQ(order[i], i);
}

TEST(MainThread, ShutdownReleasesAWaitingInvokeUnrun) {
  LoopMainThread main;
  std::atomic<bool> blockerStarted{false}, release{false}, secondRan{false};
  std::thread blocker([&] {
    main.Invoke([&] {
      blockerStarted = true;
      while (!release)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    });
  });
  while (!blockerStarted)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<int> secondResult{-1};
  std::thread waiter([&] { secondResult = main.Invoke([&] { secondRan = true; }) ? 1 : 0; });
  // The pause lets the waiter queue its call behind the blocker's before shutdown begins.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  main.BeginShutdown();
  waiter.join();
  EXPECT_EQ(secondResult, 0);
  release = true;
  blocker.join();
  main.Stop();
  EXPECT_FALSE(secondRan);
  EXPECT_FALSE(main.Invoke([] {}));
}

TEST(MainThread, ServeUntilRunsHandOversWhileWaiting) {
  // The main thread waits for a worker that itself waits on the main thread: no deadlock.
  LoopMainThread main;
  std::atomic<bool> workerDone{false};
  bool served = false;
  main.Invoke([&] {
    std::thread worker([&] {
      main.Invoke([] {});
      workerDone = true;
    });
    served = main.ServeUntil([&] { return workerDone.load(); }, std::chrono::seconds(5));
    worker.join();
  });
  EXPECT_TRUE(served);
}

TEST(MainThread, LoopsStartAndStopCleanly) {
  // Start-up must not leave the loop touching the constructor's stack; under the sanitizers a
  // loop that does shows up over many starts.
  for (int i = 0; i < 500; ++i) {
    LoopMainThread main;
    bool onMain = false;
    // Only the loop's own thread counts as the main thread, not the one that built it.
    EXPECT_TRUE(main.Invoke([&] { onMain = main.IsMainThread(); }));
    EXPECT_TRUE(onMain);
    EXPECT_FALSE(main.IsMainThread());
  }
}
