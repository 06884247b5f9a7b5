/*
 * Tests the file helpers for a switched-to user: the rule deciding whether a path lies below that
 * user's home, and the two writers that leave a file readable and writable by its owner only.
 */
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "core/UserFiles.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::test;

namespace {

TEST(UserFiles, InUserHomeOnlyForPathsBelowTheSwitchedUsersHome) {
  struct Case {
    const char* home;
    const char* path;
    bool inHome;
  } cases[] = {
      {"/home/ann", "/home/ann/.config/x", true},
      {"/home/ann/", "/home/ann/.config/x", true},
      {"/home/ann", "/home/anna/.config/x", false}, // a name that only starts the same
      {"/home/ann", "/home/ann", false},
      {"/home/ann", "/root/.config/x", false},
      {"/", "/etc/x", false}, // a user whose home is the root folder owns nothing by it
  };
  // A trailing slash on the home is ignored and the path must continue below it after a separator,
  // so the home itself and a sibling sharing its prefix are both outside.
  for (const Case& c : cases)
    EXPECT_EQ(TUserFiles(1000, 1000, "ann", c.home).InUserHome(c.path), c.inHome)
        << c.home << " " << c.path;
  // A default-constructed object has no user, so no path counts as in a home.
  EXPECT_FALSE(TUserFiles().InUserHome("/home/ann/.config/x")) << "no user switched to";
}

TEST(UserFiles, ReplaceFileWritesAPrivateWholeFileAndLeavesNoTemporary) {
  TempDir dir;
  std::string path = dir / "settings";
  WriteFile(path, "old content that is longer than the new one");
  chmod(path.c_str(), 0644);
  // The longer old content must not survive, so the file is replaced whole, and the 0644 mode set
  // before must become 0600.
  TUserFiles().ReplaceFile(path, "new");
  EXPECT_EQ(ReadFile(path), "new");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  // Only the target may remain in the folder, so no temporary file is left behind.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir.Path()))
    ++entries;
  EXPECT_EQ(entries, 1u);

  // A missing parent folder makes ReplaceFile throw EUserFiles.
  EXPECT_THROW(TUserFiles().ReplaceFile(dir / "missing/settings", "x"), EUserFiles);
}

TEST(UserFiles, TouchPrivateFileKeepsTheContentAndMakesItPrivate) {
  TempDir dir;
  std::string path = dir / "log";
  // Creates the file empty when it does not exist yet.
  TUserFiles().TouchPrivateFile(path);
  EXPECT_EQ(ReadFile(path), "");
  WriteFile(path, "kept");
  chmod(path.c_str(), 0644);
  // On an existing file the content stays and only the mode changes to 0600.
  TUserFiles().TouchPrivateFile(path);
  EXPECT_EQ(ReadFile(path), "kept");
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
}

} // namespace
