// The write that waits for a slow or pausing device, driven through its write function by a
// made-up device. The waits between tries are the loop's own (kWriteCheck each); no test asserts
// how long anything took, only what the loop decided and that its decision was one it could
// make at that moment.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "platform/InputLimits.h"
#include "platform/WriteWait.h"

namespace pellion::test::writewait {

using Clock = std::chrono::steady_clock;

// A device behind the write function. `take` is asked at each write, with the bytes offered:
// the count it takes, or -1 with errno set. What it took and when is recorded.
struct FakeDevice {
  std::function<ssize_t(size_t offered)> take;
  std::string taken;
  int writes = 0;
  Clock::time_point firstWrite{};
  Clock::time_point lastTaken{};

  std::function<ssize_t(const char*, size_t)> Write() {
    return [this](const char* data, size_t size) {
      if (writes++ == 0)
        firstWrite = lastTaken = Clock::now();
      const ssize_t count = take(size);
      if (count > 0) {
        taken.append(data, static_cast<size_t>(count));
        lastTaken = Clock::now();
      }
      return count;
    };
  }
};

ssize_t WouldBlock() {
  errno = EAGAIN;
  return -1;
}

// No descriptor: each of the loop's waits for room lasts its full kWriteCheck.
constexpr int kNoFd = -1;
// A stall limit of a few of the loop's checks.
constexpr auto kShortStall = 5 * kWriteCheck;

int WriteTo(FakeDevice& device, const std::string& data, const TWriteWait& wait) {
  return WriteWaiting(kNoFd, data.data(), data.size(), device.Write(), wait);
}

TEST(WriteWait, ADeviceThatTakesNothingFailsTheWriteOnceTheStallLimitHasPassed) {
  FakeDevice device;
  device.take = [](size_t) { return WouldBlock(); };
  // Once an ask has seen the limit pass, the loop's next look at the stall must end the write;
  // a second ask after that means it never will.
  int asksPastTheLimit = 0;
  int meanwhile = 0;
  TWriteWait wait;
  wait.StallLimit = kShortStall;
  wait.Cancelled = [&] {
    if (Clock::now() - device.firstWrite >= kShortStall)
      ++asksPastTheLimit;
    return asksPastTheLimit > 2;
  };
  wait.Meanwhile = [&] { ++meanwhile; };
  const auto started = Clock::now();
  EXPECT_EQ(WriteTo(device, "abc", wait), ETIMEDOUT) << "the stall limit never ended the write";
  EXPECT_GE(Clock::now() - started, kShortStall) << "ended before the limit had passed";
  EXPECT_TRUE(device.taken.empty());
  EXPECT_GT(meanwhile, 0) << "nothing ran while the device took nothing";
}

TEST(WriteWait, BytesThatKeepLeavingResetTheStallCount) {
  // One byte after each wait of the loop: the write lasts twice the limit at least, and no
  // stretch without progress comes near it unless the machine stalls this thread. An attempt
  // that was stalled past the limit proves nothing and is made again.
  const std::string data(2 * (kShortStall / kWriteCheck), 'x');
  constexpr int kAttempts = 20;
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    FakeDevice device;
    bool wait = true;
    device.take = [&](size_t) { return (wait = !wait) ? WouldBlock() : 1; };
    wait = false;
    TWriteWait limits;
    limits.StallLimit = kShortStall;
    const int result = WriteTo(device, data, limits);
    const auto ended = Clock::now();
    if (result == 0) {
      EXPECT_EQ(device.taken, data);
      return;
    }
    ASSERT_EQ(result, ETIMEDOUT);
    ASSERT_GE(ended - device.lastTaken, kShortStall)
        << "the write timed out while bytes kept leaving (" << device.taken.size() << " of "
        << data.size() << " were taken)";
  }
  GTEST_SKIP() << "every attempt was stalled past the limit by the machine";
}

TEST(WriteWait, WithoutAStallLimitAFlowControlPauseLongerThanTheStalledWriteWaitIsWaitedOut) {
  FakeDevice device;
  // The device takes nothing until it has refused once after the stall limit that a device
  // without flow control gets had passed: the loop has looked at the stall after that refusal.
  bool refusedPastTheLimit = false;
  device.take = [&](size_t offered) -> ssize_t {
    if (refusedPastTheLimit)
      return static_cast<ssize_t>(offered);
    refusedPastTheLimit = Clock::now() - device.firstWrite > kStalledWriteWait;
    return WouldBlock();
  };
  int meanwhile = 0;
  TWriteWait wait;
  wait.Meanwhile = [&] { ++meanwhile; };
  EXPECT_EQ(WriteTo(device, "after XON", wait), 0);
  EXPECT_EQ(device.taken, "after XON");
  EXPECT_GT(meanwhile, 0);
}

TEST(WriteWait, WhatRunsMeanwhileIsWhatTheDeviceMayWaitFor) {
  // A peer that reads on only once it has the replies it waits for.
  bool repliesSent = false;
  FakeDevice device;
  device.take = [&](size_t offered) -> ssize_t {
    return repliesSent ? static_cast<ssize_t>(offered) : WouldBlock();
  };
  TWriteWait wait;
  wait.StallLimit = kStalledWriteWait;
  wait.Meanwhile = [&] { repliesSent = true; };
  EXPECT_EQ(WriteTo(device, "request", wait), 0);
  EXPECT_EQ(device.taken, "request");
}

TEST(WriteWait, APageGoneStopsAWaitingWriteWithNoWriteAfterTheAnswer) {
  FakeDevice device;
  device.take = [&](size_t) -> ssize_t { return device.writes == 1 ? 3 : WouldBlock(); };
  int writesWhenAsked = -1;
  TWriteWait wait; // no stall limit: only the page's going ends it
  wait.Cancelled = [&] {
    writesWhenAsked = device.writes;
    return true;
  };
  EXPECT_EQ(WriteTo(device, "abcdefgh", wait), ECANCELED);
  EXPECT_EQ(device.taken, "abc");
  EXPECT_EQ(device.writes, writesWhenAsked);
}

TEST(WriteWait, ACloseBehindAWriteThatNeverWaitsStillStopsIt) {
  // A byte a millisecond, taken at every write: the loop never waits, yet it asks every
  // kWriteCheck, long before the last byte.
  constexpr auto kPace = std::chrono::milliseconds(1);
  const std::string data(10 * (kWriteCheck / kPace), 'x');
  FakeDevice device;
  device.take = [&](size_t) -> ssize_t {
    std::this_thread::sleep_for(kPace);
    return 1;
  };
  TWriteWait wait;
  wait.StallLimit = kStalledWriteWait;
  wait.Cancelled = [] { return true; };
  EXPECT_EQ(WriteTo(device, data, wait), ECANCELED);
  EXPECT_LT(device.taken.size(), data.size()) << "the close was never asked about";
}

TEST(WriteWait, AFailedWriteEndsItWithItsErrorAndAnInterruptedOneGoesOn) {
  struct Case {
    int error;
    int result;
    const char* taken;
  } cases[] = {
      {EINTR, 0, "abcdef"},
      {EPIPE, EPIPE, "ab"},
      {EIO, EIO, "ab"},
  };
  for (const Case& c : cases) {
    FakeDevice device;
    device.take = [&](size_t offered) -> ssize_t {
      switch (device.writes) {
      case 1:
        return 2;
      case 2:
        return WouldBlock();
      case 3:
        errno = c.error;
        return -1;
      default:
        return static_cast<ssize_t>(offered);
      }
    };
    TWriteWait wait;
    wait.StallLimit = kStalledWriteWait;
    EXPECT_EQ(WriteTo(device, "abcdef", wait), c.result) << c.error;
    EXPECT_EQ(device.taken, c.taken) << c.error;
  }
}

} // namespace pellion::test::writewait
