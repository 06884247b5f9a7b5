/*
 * Tests running the program with elevated rights: splitting an argument text, building the env
 * command line that carries the desktop session, starting a configurable elevation program, and
 * changing file owners. IsTestChild and RunTestCaseAs rerun one test as the nobody user. That lets
 * the same test check both the root path and the unprivileged path.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "core/Elevation.h"
#include "support/ChildTest.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

// The text is split at each single blank, so two blanks give an empty word. Double quotes group
// blanks and are removed, even inside a word.
TEST(Elevation, ArgumentsTextIsSplitAtBlanksWithQuotes) {
  struct Case {
    const char* text;
    std::vector<std::string> words;
  } cases[] = {{"", {}},
               {"-c", {"-c"}},
               {"-c --quiet", {"-c", "--quiet"}},
               {"\"a b\" c", {"a b", "c"}},
               {"a  b", {"a", "", "b"}},
               {"--x=\"1 2\"", {"--x=1 2"}}};
  for (const auto& c : cases)
    EXPECT_EQ(SplitCommandArguments(c.text), c.words) << c.text;
}

// Only HOME, SUDO_USER, DISPLAY and XAUTHORITY are passed on. USER is dropped, and PATH is
// replaced by a fixed system list whatever the caller's PATH holds.
TEST(Elevation, ArgumentVectorCarriesTheDesktopSession) {
  setenv("USER", "desk", 1);
  setenv("HOME", "/home/desk", 1);
  setenv("SUDO_USER", "desk", 1);
  setenv("DISPLAY", ":7", 1);
  setenv("XAUTHORITY", "/home/desk/.Xauthority", 1);
  setenv("PATH", "/home/desk/bin:/usr/bin", 1);
  EXPECT_EQ(
      ElevationArguments("/usr/bin/pellion", "-c"),
      (std::vector<std::string>{"/usr/bin/env", "HOME=/home/desk",
                                "PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/"
                                "sbin:/bin",
                                "SUDO_USER=desk", "DISPLAY=:7", "XAUTHORITY=/home/desk/.Xauthority",
                                "/usr/bin/pellion", "-c"}));
}

// As root, RunElevated returns true without starting the program, so "ran" is never made. The same
// test then runs as nobody: the program starts, its exit status of 1 still counts as run, and a
// missing program gives false.
TEST(Elevation, AsRootNothingIsStartedAndAStartFailureIsFalse) {
  TempDir dir;
  std::string standIn = dir / "fake-pkexec";
  // The script touches "ran" and exits with 1, so the test can see whether it was started.
  WriteFile(standIn, "#!/bin/sh\ntouch " + (dir / "ran") + "\nexit 1\n");
  chmod(standIn.c_str(), 0755);
  SetElevationProgram(standIn);
  if (IsTestChild()) {
    EXPECT_TRUE(RunElevated("/bin/true", "-c")) << "an exit status of 1 still counts as run";
    EXPECT_TRUE(std::filesystem::exists(dir / "ran"));
    SetElevationProgram(dir / "missing-program");
    EXPECT_FALSE(RunElevated("/bin/true", "-c"));
    return;
  }
  EXPECT_TRUE(RunElevated("/bin/true", "-c"));
  EXPECT_FALSE(std::filesystem::exists(dir / "ran"));
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(LookUpUser("nobody", uid, gid));
  // The child makes its own folder: nobody can write there.
  auto child = RunTestCaseAs("Elevation.AsRootNothingIsStartedAndAStartFailureIsFalse", uid, gid,
                             {"HOME=/tmp", "USER=nobody", "TMPDIR=/tmp"});
  EXPECT_TRUE(child.passed) << child.output;
}

// Recursive mode changes the owner of the folder and everything inside it. A missing path is
// ignored without an exception.
TEST(Elevation, ChangeOwnerHandsFilesOver) {
  TempDir dir;
  std::filesystem::create_directories(dir / "tree/inner");
  WriteFile(dir / "tree/inner/file", "x");
  WriteFile(dir / "single", "x");
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(LookUpUser("nobody", uid, gid));
  ChangeOwner(dir / "single", "nobody", false);
  ChangeOwner(dir / "tree", "nobody", true);
  for (const char* name : {"single", "tree", "tree/inner", "tree/inner/file"}) {
    struct stat info {};
    ASSERT_EQ(stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, uid) << name;
  }
  EXPECT_NO_THROW(ChangeOwner(dir / "missing", "nobody", true));
}
