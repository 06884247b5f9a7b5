// The agent-wide memory budget: what fits is charged at once, what does not waits for a release
// or is refused, and a charge held by TMemoryCharge goes back however its holder ends.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <utility>

#include "platform/MemoryBudget.h"

namespace pellion::test::memorybudget {

using namespace std::chrono_literals;

TEST(MemoryBudget, ChargesWhatFitsAndRefusesTheRest) {
  TMemoryBudget budget(100);
  EXPECT_TRUE(budget.TryCharge(60));
  EXPECT_FALSE(budget.TryCharge(41));
  EXPECT_TRUE(budget.TryCharge(40));
  EXPECT_EQ(budget.Available(), 0u);
  budget.Release(60);
  EXPECT_EQ(budget.Charged(), 40u);
  // More than was charged is never given back below 0.
  budget.Release(1000);
  EXPECT_EQ(budget.Charged(), 0u);
}

TEST(MemoryBudget, WhatIsChargedAnywayKeepsOthersOutUntilReleased) {
  TMemoryBudget budget(100);
  budget.ChargeAnyway(150);
  EXPECT_EQ(budget.Available(), 0u);
  EXPECT_FALSE(budget.TryCharge(1));
  budget.Release(60);
  EXPECT_FALSE(budget.TryCharge(11));
  EXPECT_TRUE(budget.TryCharge(10));
}

TEST(MemoryBudget, ASizeItCanNeverHoldIsRefusedWithoutWaiting) {
  TMemoryBudget budget(100);
  EXPECT_FALSE(budget.CanEverHold(101));
  // Without a cancel and without a deadline: this would wait for ever if it waited at all.
  EXPECT_FALSE(budget.Charge(101, {}));
  EXPECT_EQ(budget.Charged(), 0u);
}

TEST(MemoryBudget, AWaitingChargeIsTakenOnceAReleaseMakesRoom) {
  TMemoryBudget budget(100);
  ASSERT_TRUE(budget.TryCharge(80));
  std::atomic<bool> charged{false};
  std::thread waiter([&] { charged = budget.Charge(50, {}); });
  // It cannot have been charged: only 20 are free until the release below.
  std::this_thread::sleep_for(50ms);
  EXPECT_FALSE(charged);
  budget.Release(80);
  waiter.join();
  EXPECT_TRUE(charged);
  EXPECT_EQ(budget.Charged(), 50u);
}

TEST(MemoryBudget, AWaitEndsWhenCancelledOrAtItsDeadline) {
  TMemoryBudget budget(100);
  ASSERT_TRUE(budget.TryCharge(100));
  std::atomic<bool> cancel{false};
  std::atomic<bool> result{true};
  std::thread waiter([&] { result = budget.Charge(1, [&] { return cancel.load(); }); });
  cancel = true;
  budget.WakeWaiters();
  waiter.join();
  EXPECT_FALSE(result);
  EXPECT_FALSE(budget.Charge(1, {}, 10ms));
  EXPECT_EQ(budget.Charged(), 100u);
}

TEST(MemoryCharge, GivesItsBytesBackWhenResetDestroyedOrMovedOnto) {
  TMemoryBudget budget(100);
  {
    TMemoryCharge charge = TMemoryCharge::TryTake(budget, 30);
    ASSERT_TRUE(charge.Taken());
    EXPECT_TRUE(charge.TryGrow(20));
    EXPECT_FALSE(charge.TryGrow(51));
    EXPECT_EQ(charge.Bytes(), 50u);
    charge.Shrink(10);
    EXPECT_EQ(budget.Charged(), 40u);

    // Moving hands the bytes over once: the moved-from charge gives nothing back.
    TMemoryCharge other = std::move(charge);
    EXPECT_EQ(charge.Bytes(), 0u);
    EXPECT_EQ(other.Bytes(), 40u);
    EXPECT_EQ(budget.Charged(), 40u);

    // Assigning onto a charge gives back what it held before.
    TMemoryCharge third = TMemoryCharge::TryTake(budget, 5);
    third = std::move(other);
    EXPECT_EQ(budget.Charged(), 40u);
  }
  EXPECT_EQ(budget.Charged(), 0u);

  TMemoryCharge refused = TMemoryCharge::TryTake(budget, 101);
  EXPECT_FALSE(refused.Taken());
  TMemoryCharge waited = TMemoryCharge::Take(budget, 100, {});
  EXPECT_TRUE(waited.Taken());
  waited.Reset();
  EXPECT_EQ(budget.Charged(), 0u);
}

TEST(MemoryBudget, TheAgentsBudgetIsOneAndNamed) {
  EXPECT_EQ(&TMemoryBudget::Agent(), &TMemoryBudget::Agent());
  EXPECT_EQ(TMemoryBudget::Agent().Capacity(), kAgentMemoryBudget);
}

} // namespace pellion::test::memorybudget
