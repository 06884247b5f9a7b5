// Runs of the built agent: one instance per program file and user, the -c bypass, recovery after
// a crash, and --version.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <regex>

#include "support/AgentSandbox.h"

using namespace pellion;
using namespace pellion::test;
using namespace std::chrono_literals;

namespace {

const std::regex kVersionLine("[0-9]+\\.[0-9]+\\.[0-9]+\\.[0-9]+\n");

} // namespace

TEST(SingleInstance, SecondStartEndsWith200AndShowsNothing) {
  AgentSandbox sandbox;
  auto first = sandbox.Start();
  ASSERT_TRUE(sandbox.WaitUntilServing(*first));

  // It must end by itself at once; how fast is a figure for the log, not a pass mark (shared,
  // noisy machines), and the limit below only catches a start that waits for ever.
  auto started = std::chrono::steady_clock::now();
  auto second = sandbox.Run({}, 60000);
  auto elapsedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - started)
                       .count();
  RecordProperty("second_start_ms", static_cast<int>(elapsedMs));
  std::printf("second start ended after %lld ms\n", static_cast<long long>(elapsedMs));
  EXPECT_FALSE(second.timedOut);
  EXPECT_EQ(second.exitCode, 200);
  EXPECT_EQ(second.output, "");
  EXPECT_EQ(second.errorOutput, "");
  EXPECT_TRUE(first->Running());
  // The first one may still run its start-up programs (one after the other): they are its own.
  auto left = sandbox.ProcessesInsideApartFrom(first->Pid());
  EXPECT_TRUE(left.empty()) << AgentSandbox::Describe(left);
  // --version is decided after the guard: a second start never prints it.
  auto version = sandbox.Run({"--version"});
  EXPECT_EQ(version.exitCode, 200);
  EXPECT_EQ(version.output, "");
}

TEST(SingleInstance, QuietSecondStartSaysWhy) {
  AgentSandbox sandbox;
  auto first = sandbox.Start();
  ASSERT_TRUE(sandbox.WaitUntilServing(*first));
  // Without a screen the message box text goes to standard error.
  for (const char* option : {"-q", "--quiet"}) {
    auto second = sandbox.Run({option});
    EXPECT_EQ(second.exitCode, 200) << option;
    EXPECT_NE(second.errorOutput.find("Another instance of Pellion is already running."),
              std::string::npos)
        << second.errorOutput;
  }
}

TEST(SingleInstance, ReinstallOptionRunsBesideTheFirst) {
  AgentSandbox sandbox;
  auto first = sandbox.Start();
  ASSERT_TRUE(sandbox.WaitUntilServing(*first));
  for (const char* option : {"-c", "--reinstall-certificates"}) {
    auto beside = sandbox.Run({option, "--version"});
    EXPECT_EQ(beside.exitCode, 0) << option;
    EXPECT_TRUE(std::regex_match(beside.output, kVersionLine)) << beside.output;
  }
  // The bypass does not take the channel over: the first still serves it.
  EXPECT_TRUE(first->Running());
  EXPECT_EQ(sandbox.Run({}).exitCode, 200);
}

TEST(SingleInstance, StartAfterTheFirstWasKilledSucceeds) {
  AgentSandbox sandbox;
  auto first = sandbox.Start();
  ASSERT_TRUE(sandbox.WaitUntilServing(*first));
  first->Signal(SIGKILL);
  auto status = first->WaitForExit(60s);
  ASSERT_TRUE(status);
  EXPECT_EQ(status->signal, SIGKILL);
  // The killed run leaves its socket file behind; it must not count as a running instance.
  struct stat st {};
  EXPECT_EQ(lstat(sandbox.ChannelSocket().c_str(), &st), 0);
  EXPECT_FALSE(sandbox.ChannelAnswers());

  auto next = sandbox.Start();
  ASSERT_TRUE(sandbox.WaitUntilServing(*next));
  EXPECT_EQ(sandbox.Run({}).exitCode, 200);
}

TEST(SingleInstance, ChannelIsPerUser) {
  // Another user has another runtime folder (and temporary folder): both agents run.
  AgentSandbox mine, theirs;
  auto first = mine.Start();
  ASSERT_TRUE(mine.WaitUntilServing(*first));
  auto other = theirs.Start();
  ASSERT_TRUE(theirs.WaitUntilServing(*other));
  EXPECT_TRUE(first->Running());
}

// Without a runtime folder the channel lives in the user's configuration folder, so another
// user who made the per-uid folder in the shared temporary folder first cannot switch the guard
// off.
TEST(SingleInstance, WithoutRuntimeFolderTheConfigurationFolderHoldsTheChannel) {
  AgentSandbox sandbox;
  std::string planted = sandbox.TempFolder() + "/tuniqueinstance-" + std::to_string(geteuid());
  ASSERT_EQ(mkdir(planted.c_str(), 0777), 0);
  if (geteuid() == 0) {
    ASSERT_EQ(chown(planted.c_str(), 65534, 65534), 0);
  }
  chmod(planted.c_str(), 0777);
  std::map<std::string, std::optional<std::string>> noRuntime = {{"XDG_RUNTIME_DIR", std::nullopt}};
  auto first = sandbox.Start({}, noRuntime);
  std::string folder = sandbox.Home() + "/.brindle/pellion/instance";
  struct stat st {};
  for (int i = 0; i < 3000 && lstat((folder + "/tuniqueinstance_pellion").c_str(), &st) != 0; ++i)
    usleep(20000);
  ASSERT_EQ(lstat(folder.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(st.st_mode & 077, 0u);
  auto second = sandbox.Run({}, 60000, noRuntime);
  EXPECT_EQ(second.exitCode, 200) << "a second instance ran";
  EXPECT_TRUE(first->Running());
  EXPECT_TRUE(std::filesystem::is_empty(planted));
}

TEST(Version, PrintsOneLineAndLeavesNothingRunning) {
  AgentSandbox sandbox;
  // No display at all: the agent picks the offscreen platform itself.
  auto run = sandbox.Run({"--version"}, 60000, {{"QT_QPA_PLATFORM", std::nullopt}});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(std::regex_match(run.output, kVersionLine)) << run.output;
  EXPECT_EQ(sandbox.Run({"-v"}).output, run.output);

  EXPECT_TRUE(sandbox.ProcessesInside().empty());
  EXPECT_FALSE(sandbox.ChannelAnswers());
  int lock = open((sandbox.ChannelSocket() + ".lock").c_str(), O_RDWR | O_CLOEXEC);
  if (lock >= 0) {
    EXPECT_EQ(flock(lock, LOCK_EX | LOCK_NB), 0) << "the channel lock is still held";
    close(lock);
  }
  // And the next start is the first instance again.
  auto next = sandbox.Start();
  EXPECT_TRUE(sandbox.WaitUntilServing(*next));
}
