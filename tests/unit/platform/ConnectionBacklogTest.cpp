// The page's one counter: the links' room below the page's own bound, writes apart from it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "platform/ConnectionBacklog.h"
#include "platform/MemoryBudget.h"

namespace pellion {
namespace {

constexpr size_t kPiece = 64 * 1024;

TEST(ConnectionBacklog, LinksTogetherStopBelowThePagesBoundAndRoomIsChargedToTheAgent) {
  TConnectionBacklog backlog;
  const size_t chargedBefore = TMemoryBudget::Agent().Charged();
  size_t taken = 0;
  while (backlog.TryTakeLinkRoom(kPiece))
    taken += kPiece;
  EXPECT_EQ(taken, kMaxLinkRepliesWaiting);
  EXPECT_FALSE(backlog.Full()) << "the links hold the page's own requests";
  EXPECT_EQ(TMemoryBudget::Agent().Charged() - chargedBefore, taken);
  // The page's own replies still count, up to its own bound.
  backlog.Add(kMaxConnectionBacklog - taken);
  EXPECT_TRUE(backlog.Full());
  backlog.Remove(kMaxConnectionBacklog - taken);
  backlog.GiveLinkRoom(taken);
  EXPECT_EQ(backlog.Waiting(), 0u);
  EXPECT_EQ(TMemoryBudget::Agent().Charged(), chargedBefore);
  // One receive larger than the bound is taken when nothing is on its way.
  EXPECT_TRUE(backlog.TryTakeLinkRoom(2 * kMaxLinkRepliesWaiting));
  backlog.GiveLinkRoom(2 * kMaxLinkRepliesWaiting);
}

TEST(ConnectionBacklog, AReaderWaitingForRoomGoesOnOnceThePageTakesAndEndsWithTheConnection) {
  TConnectionBacklog backlog;
  ASSERT_TRUE(backlog.TryTakeLinkRoom(kMaxLinkRepliesWaiting));
  std::atomic<int> result{-1};
  std::thread reader([&] { result = backlog.TakeLinkRoom(kPiece, nullptr) ? 1 : 0; });
  backlog.GiveLinkRoom(kMaxLinkRepliesWaiting);
  reader.join();
  EXPECT_EQ(result, 1);
  ASSERT_TRUE(backlog.TryTakeLinkRoom(kMaxLinkRepliesWaiting - kPiece));
  result = -1;
  std::thread waiting([&] { result = backlog.TakeLinkRoom(kPiece, nullptr) ? 1 : 0; });
  backlog.End();
  waiting.join();
  EXPECT_EQ(result, 0);
  EXPECT_FALSE(backlog.TryTakeLinkRoom(1)) << "room after the connection ended";
  backlog.GiveLinkRoom(kMaxLinkRepliesWaiting);
}

TEST(ConnectionBacklog, WritesNeverHoldThePageAndOneOverTheBoundIsRefused) {
  TConnectionBacklog backlog;
  // A single write of any size is taken when none waits.
  ASSERT_TRUE(backlog.AddWrites(kMaxLinkWritesWaiting + 1));
  EXPECT_FALSE(backlog.Full());
  EXPECT_EQ(backlog.Waiting(), 0u);
  EXPECT_FALSE(backlog.AddWrites(1));
  backlog.RemoveWrites(kMaxLinkWritesWaiting + 1);
  ASSERT_TRUE(backlog.AddWrites(kMaxLinkWritesWaiting - kPiece));
  EXPECT_TRUE(backlog.AddWrites(kPiece));
  EXPECT_FALSE(backlog.AddWrites(1));
  backlog.RemoveWrites(kMaxLinkWritesWaiting);
  EXPECT_EQ(backlog.Writes(), 0u);
}

} // namespace
} // namespace pellion
