#include <gtest/gtest.h>

#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <fstream>

#include "platform/Process.h"
#include "support/Polling.h"
#include "support/ProcessGroups.h"
#include "support/TestSupport.h"

using namespace pellion;

TEST(Process, CapturesOutputAndExitStatus) {
  auto result = RunProcess("/bin/sh", {"-c", "echo out; echo err >&2; exit 3"});
  EXPECT_TRUE(result.started);
  EXPECT_EQ(result.exitCode, 3);
  EXPECT_EQ(result.output, "out\n");
  EXPECT_EQ(result.errorOutput, "err\n");
}

TEST(Process, ArgumentsAreNotInterpreted) {
  auto result = RunProcess("/bin/echo", {"$HOME", "a b", ";", "`id`"});
  EXPECT_EQ(result.output, "$HOME a b ; `id`\n");
}

TEST(Process, FeedsInputAndLargeOutput) {
  std::string input(1 << 20, 'x');
  auto result = RunProcess("/bin/cat", {}, {.input = input});
  EXPECT_TRUE(result.Succeeded());
  EXPECT_EQ(result.output, input);
}

TEST(Process, MissingOrRelativeProgramIsNotStarted) {
  EXPECT_FALSE(RunProcess("/nonexistent/program", {}).started);
  EXPECT_FALSE(RunProcess("echo", {"x"}).started);
}

TEST(Process, EnvironmentAndTimeout) {
  auto env = RunProcess("/usr/bin/env", {}, {.extraEnvironment = {"PELLION_X=1"}});
  EXPECT_NE(env.output.find("PELLION_X=1\n"), std::string::npos);
  auto slow = RunProcess("/bin/sleep", {"5"}, {.timeoutMs = 100});
  EXPECT_TRUE(slow.timedOut);
  EXPECT_FALSE(slow.Succeeded());
}

TEST(Process, TimeoutHoldsWhenTheChildClosesItsOutputs) {
  // Without the limit this child would run for a minute after closing both outputs.
  auto result = RunProcess("/bin/sh", {"-c", "exec >&- 2>&-; exec sleep 60"}, {.timeoutMs = 200});
  EXPECT_TRUE(result.timedOut);
  EXPECT_EQ(result.signal, SIGKILL);
}

// A child that leads a group of its own is ended with everything it started, whether it is
// stopped or runs out of time; the caller learns which.
TEST(Process, EndingAGroupLeaderEndsWhatItStarted) {
  constexpr int kLimitMs = 2000;
  for (bool stop : {true, false}) {
    SCOPED_TRACE(stop ? "stopped" : "timed out");
    test::TempDir folder("group");
    const std::string pidFile = folder / "grandchild";
    auto started = [&] {
      std::ifstream in(pidFile);
      pid_t pid = 0;
      return (in >> pid) ? pid : 0;
    };
    ProcessOptions options;
    options.ownProcessGroup = true;
    if (stop)
      options.stopWhen = [&] { return started() != 0; };
    else
      options.timeoutMs = kLimitMs;
    // The grandchild keeps the outputs open: the call returns only when it is gone too.
    auto result =
        RunProcess("/bin/sh", {"-c", "sleep 600 & echo $! > " + pidFile + "; wait"}, options);
    EXPECT_EQ(result.stopped, stop);
    EXPECT_EQ(result.timedOut, !stop);
    EXPECT_FALSE(result.Succeeded());
    const pid_t grandchild = started();
    if (grandchild == 0)
      continue; // (the shell never got so far on a machine this busy)
    EXPECT_TRUE(
        test::WaitUntil([&] { return !test::ProcessAlive(grandchild); }, std::chrono::seconds(60)))
        << "the program that the child started still runs";
  }
}

TEST(Process, InputToAChildThatDoesNotReadIsNoSignal) {
  // Writing into a pipe nobody reads raises SIGPIPE; the caller must see a short write instead,
  // whether or not it ignores the signal.
  signal(SIGPIPE, SIG_DFL);
  auto result = RunProcess("/bin/true", {}, {.input = std::string(4 << 20, 'x')});
  EXPECT_TRUE(result.Succeeded());
  signal(SIGPIPE, SIG_IGN);
}

TEST(ChannelProcess, TheChildTalksOnDescriptorThreeAndIsReaped) {
  // An echo of one line over descriptor 3; standard input is empty.
  TChannelProcess echo("/bin/sh", {"-c", "read line <&3; cat; echo \"$line\" >&3"});
  const std::string line = "hello\n";
  ASSERT_EQ(write(echo.Fd(), line.data(), line.size()), static_cast<ssize_t>(line.size()));
  std::string answer;
  char buffer[256];
  for (ssize_t n; (n = read(echo.Fd(), buffer, sizeof buffer)) > 0;)
    answer.append(buffer, static_cast<size_t>(n));
  EXPECT_TRUE(echo.WaitForExit(10000));
  EXPECT_EQ(echo.EndText(), "exit code 0");
  EXPECT_FALSE(echo.Running());
  EXPECT_EQ(answer, "hello\n");
}

TEST(ChannelProcess, KillEndsAChildThatWaitsForEver) {
  TChannelProcess sleeper("/bin/sleep", {"600"});
  EXPECT_FALSE(sleeper.WaitForExit(50));
  sleeper.Kill();
  EXPECT_EQ(sleeper.EndText(), "signal 9");
  EXPECT_THROW(TChannelProcess("/nonexistent/program", {}), EProcessError);
  EXPECT_THROW(TChannelProcess("sleep", {"1"}), EProcessError);
}

namespace {

size_t OpenDescriptors() {
  return static_cast<size_t>(std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                                           std::filesystem::directory_iterator()));
}

} // namespace

TEST(ChannelProcess, AFailedStartLeavesTheDescriptorsAsTheyWere) {
  const size_t before = OpenDescriptors();
  for (int i = 0; i < 100; ++i) {
    EXPECT_THROW(TChannelProcess("/nonexistent/program", {}), EProcessError);
    EXPECT_FALSE(RunProcess("/nonexistent/program", {}).started);
    EXPECT_FALSE(StartDetached("/nonexistent/program", {}));
  }
  EXPECT_EQ(OpenDescriptors(), before);
}

TEST(ChannelProcess, ItsEndIsSeenWhileAChildKeepsTheSocketAndTheChildGoesWithIt) {
  // The program hands over its child's pid and ends; the child holds descriptor 3 open.
  TChannelProcess parent("/bin/sh", {"-c", "sleep 600 & echo $! >&3; exit 0"});
  std::string line;
  char c;
  while (read(parent.Fd(), &c, 1) == 1 && c != '\n')
    line += c;
  const pid_t child = std::stoi(line);
  pollfd ended{parent.EndFd(), POLLIN, 0};
  ASSERT_EQ(poll(&ended, 1, 60000), 1);
  EXPECT_TRUE(parent.Ended());
  EXPECT_TRUE(parent.WaitForExit(0));
  EXPECT_EQ(parent.EndText(), "exit code 0");
  // Killed with the program's group: nothing of it runs on (a zombie waits for its new parent).
  const int childFd = static_cast<int>(syscall(SYS_pidfd_open, child, 0));
  if (childFd >= 0) {
    pollfd childEnded{childFd, POLLIN, 0};
    EXPECT_EQ(poll(&childEnded, 1, 60000), 1);
    close(childFd);
  }
}
