/*
 * Tests that ReachableCopies places copies of files in a folder the unprivileged "nobody" account
 * can run and read, and removes that folder when the object is destroyed. Copies taken from the
 * source tree keep their relative path, with each folder on the way at 0755. ReachableTempBase is
 * expected to ignore a TMPDIR that others cannot pass through.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "platform/Process.h"
#include "support/ChildTest.h"
#include "support/ReachableCopies.h"
#include "support/TestSupport.h"

namespace fs = std::filesystem;
using namespace pellion;
using namespace pellion::test;

// What a private checkout holds (a 0700 program, a 0600 file, a folder with a symlink) is
// usable by another user through the copies, and the copies go with the object.
TEST(ReachableCopies, CopiesOfAPrivateFolderAreUsableByAnotherUser) {
  // Switching the child to another uid and gid through ProcessOptions needs root.
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: runs the copies as nobody";
  uid_t uid;
  gid_t gid;
  ASSERT_TRUE(LookUpUser("nobody", uid, gid));
  TempDir checkout; // 0700, as mktemp -d makes it
  WriteFile(checkout / "tool", "#!/bin/sh\necho ran\n");
  // At 0700 only the owner may run the original, so success as nobody shows the copy is reachable.
  chmod((checkout / "tool").c_str(), 0700);
  WriteFile(checkout / "data", "fixture");
  chmod((checkout / "data").c_str(), 0600);
  fs::create_directories(checkout / "fixtures/inner");
  WriteFile(checkout / "fixtures/inner/page.html", "<p>");
  // The relative target resolves only if the copied tree keeps the same layout.
  fs::create_symlink("inner/page.html", checkout / "fixtures/link");

  // Declared outside the block so the folder can be checked after the destructor runs.
  std::string folder;
  {
    ReachableCopies copies;
    folder = copies.Folder();
    ProcessOptions asNobody{.workingDirectory = "/", .uid = uid, .gid = gid};
    auto ran = RunProcess(copies.Add(checkout / "tool"), {}, asNobody);
    EXPECT_EQ(ran.output, "ran\n") << ran.startError << ran.errorOutput;
    // The second argument gives the copy a different name than the original.
    auto read = RunProcess("/bin/cat", {copies.Add(checkout / "data", "renamed")}, asNobody);
    EXPECT_EQ(read.output, "fixture") << read.errorOutput;
    std::string tree = copies.Add(checkout / "fixtures");
    read = RunProcess("/bin/cat", {tree + "/link"}, asNobody);
    EXPECT_EQ(read.output, "<p>") << read.errorOutput;
    // The link is copied as a link, not replaced by the file it points to.
    EXPECT_TRUE(fs::is_symlink(tree + "/link"));
    struct stat info {};
    ASSERT_EQ(stat(checkout.Path().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u) << "the original is left as it was";
  }
  EXPECT_FALSE(fs::exists(folder));
}

TEST(ReachableCopies, SourceCopiesKeepTheirPlaceUnderAStandInCheckout) {
  ReachableCopies copies;
  std::string copy = copies.AddFromSource("tests/harness/fake-pkexec");
  // The returned path is SourceFolder joined with the relative source path.
  EXPECT_EQ(copy, copies.SourceFolder() + "/tests/harness/fake-pkexec");
  EXPECT_EQ(ReadFile(copy), ReadFile(SourceDir() + "/tests/harness/fake-pkexec"));
  for (const std::string& folder :
       {copies.Folder(), copies.SourceFolder(), copies.SourceFolder() + "/tests"}) {
    struct stat info {};
    ASSERT_EQ(stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0755u) << folder;
  }
}

// A temporary folder that others cannot pass through is no place for the copies.
TEST(ReachableCopies, PrivateTemporaryFolderIsPassedOver) {
  TempDir privateTmp;
  {
    ScopedEnv tmp("TMPDIR", privateTmp.Path());
    // A fresh TempDir is 0700, so /tmp is chosen instead.
    EXPECT_EQ(ReachableTempBase(), "/tmp");
  }
  chmod(privateTmp.Path().c_str(), 0755);
  ScopedEnv tmp("TMPDIR", privateTmp.Path());
  EXPECT_EQ(ReachableTempBase(), privateTmp.Path());
  ReachableCopies copies;
  // The copies folder is created directly under the accepted base.
  EXPECT_EQ(fs::path(copies.Folder()).parent_path(), privateTmp.Path());
}
