/*
 * Checks QtMainThread's hand-over: a callback Posted from a worker thread runs on the GUI thread
 * once ServeUntil processes events, and a wake-up queued for a hand-over that was destroyed never
 * runs.
 */
#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "platform/qt/QtMainThread.h"

using namespace pellion;

TEST(QtMainThread, PostFromAWorkerRunsOnTheGuiThread) {
  QtMainThread handOver;
  std::atomic<bool> ranOnGui{false};
  ASSERT_TRUE(handOver.IsMainThread());
  std::thread worker([&] { handOver.Post([&] { ranOnGui.store(handOver.IsMainThread()); }); });
  worker.join();
  EXPECT_TRUE(handOver.ServeUntil([&] { return ranOnGui.load(); }, std::chrono::seconds(30)));
}

TEST(QtMainThread, WakeUpsQueuedForAGoneHandOverAreDropped) {
  auto handOver = std::make_unique<QtMainThread>();
  std::atomic<int> ran{0};
  std::thread worker([&] { handOver->Post([&] { ++ran; }); });
  worker.join();
  // The hand-over is destroyed before any events run, so the queued wake-up is still pending when
  // processEvents delivers it.
  handOver.reset();
  // The queued wake-up must not reach the freed object.
  QCoreApplication::processEvents();
  EXPECT_EQ(ran.load(), 0);
}
