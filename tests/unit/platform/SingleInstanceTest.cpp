/*
 * Checks SingleInstanceGuard within one process. Each test uses GuardFolders to point the runtime
 * and temporary folders at a private temporary tree. It then creates guards over a configuration
 * folder and asks AnotherInstanceRuns for a program name. A name claimed by a live guard reads as
 * running for a later guard, another name does not, and destroying the claiming guard frees the
 * name. The cases cover a leftover socket file, a runtime folder open to others, a fallback
 * channel folder that is not private, and a socket path too long for sun_path.
 */
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>

#include "platform/SingleInstance.h"
#include "support/TestSupport.h"

using namespace pellion;
using pellion::test::TempDir;

namespace {

// Points the guard at a private runtime folder (and temporary folder) for one test.
class GuardFolders {
public:
  explicit GuardFolders(const std::string& runtime = "") {
    // Saves the variables that are set now, so the destructor can put the test's changes back.
    for (const char* name : {"XDG_RUNTIME_DIR", "TEMP", "TMP", "TMPDIR"})
      if (const char* value = std::getenv(name))
        saved_.emplace_back(name, value);
    std::string folder = runtime.empty() ? dir_ / "runtime" : runtime;
    std::filesystem::create_directories(folder);
    // Owner-only, since a runtime folder open to others is passed over, as
    // SharedRuntimeFolderIsNotUsed shows.
    chmod(folder.c_str(), 0700);
    setenv("XDG_RUNTIME_DIR", folder.c_str(), 1);
    for (const char* name : {"TEMP", "TMP", "TMPDIR"})
      setenv(name, dir_.Path().c_str(), 1);
  }
  ~GuardFolders() {
    // Unsets all four first, so a variable that was unset before the test ends unset; the loop
    // below then restores only those that had values.
    for (const char* name : {"XDG_RUNTIME_DIR", "TEMP", "TMP", "TMPDIR"})
      unsetenv(name);
    for (const auto& [name, value] : saved_)
      setenv(name.c_str(), value.c_str(), 1);
  }
  const TempDir& Dir() const { return dir_; }
  // The user's configuration folder for the guards of the test.
  std::string Config() const { return dir_ / "config/"; }

private:
  std::vector<std::pair<std::string, std::string>> saved_;
  TempDir dir_{"pellion-guard"};
};

// A socket file with nobody behind it, as a killed run leaves it.
void LeaveStaleSocket(const std::string& path) {
  // bind creates the socket file and close ends the listener without unlinking it, so the path
  // stays with no process accepting on it.
  int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  listen(fd, 1);
  close(fd);
}

} // namespace

TEST(SingleInstance, OneServerPerProgramName) {
  GuardFolders folders;
  auto first = std::make_unique<SingleInstanceGuard>(folders.Config());
  EXPECT_FALSE(first->AnotherInstanceRuns("pellion"));
  SingleInstanceGuard second(folders.Config()), otherProgram(folders.Config());
  EXPECT_TRUE(second.AnotherInstanceRuns("pellion"));
  EXPECT_FALSE(otherProgram.AnotherInstanceRuns("pellion2"));
  // Destroying the first guard releases its claim, so a guard made afterwards finds no other
  // instance.
  first.reset();
  SingleInstanceGuard third(folders.Config());
  EXPECT_FALSE(third.AnotherInstanceRuns("pellion"));
}

TEST(SingleInstance, StaleSocketDoesNotCount) {
  GuardFolders folders;
  // Named as the guards' channel for "pellion" in the runtime folder, and made before any guard
  // exists.
  LeaveStaleSocket(folders.Dir() / "runtime/tuniqueinstance_pellion");
  SingleInstanceGuard guard(folders.Config());
  EXPECT_FALSE(guard.AnotherInstanceRuns("pellion"));
  SingleInstanceGuard second(folders.Config());
  EXPECT_TRUE(second.AnotherInstanceRuns("pellion"));
}

TEST(SingleInstance, SharedRuntimeFolderIsNotUsed) {
  GuardFolders folders;
  std::string open = folders.Dir() / "open";
  mkdir(open.c_str(), 0755);
  // Swaps the private runtime folder for one with mode 0755.
  setenv("XDG_RUNTIME_DIR", open.c_str(), 1);
  SingleInstanceGuard guard(folders.Config());
  // The channel falls back to the instance folder inside the configuration folder, where the
  // second guard below still finds the first.
  EXPECT_EQ(guard.ChannelFolder(), folders.Config() + "instance/");
  EXPECT_FALSE(guard.AnotherInstanceRuns("pellion"));
  struct stat st {};
  EXPECT_NE(lstat((open + "/tuniqueinstance_pellion").c_str(), &st), 0);
  SingleInstanceGuard second(folders.Config());
  EXPECT_TRUE(second.AnotherInstanceRuns("pellion"));
}

TEST(SingleInstance, AChannelFolderThatIsNotPrivateIsNeverUsed) {
  struct Case {
    const char* name;
    std::function<void(const std::string& folder, const std::string& elsewhere)> prepare;
  } cases[] = {
      {"open to others",
       [](const std::string& folder, const std::string&) {
         mkdir(folder.c_str(), 0755);
         chmod(folder.c_str(), 0755);
       }},
      {"a symlink",
       [](const std::string& folder, const std::string& elsewhere) {
         mkdir(elsewhere.c_str(), 0700);
         ASSERT_EQ(symlink(elsewhere.c_str(), folder.c_str()), 0);
       }},
      {"another user's",
       [](const std::string& folder, const std::string&) {
         if (geteuid() != 0)
           GTEST_SKIP() << "needs root to give a folder away";
         mkdir(folder.c_str(), 0700);
         // Gives the folder to a user other than the test's; chown to another owner needs root,
         // hence the skip above.
         ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
       }},
  };
  for (const Case& c : cases) {
    GuardFolders folders;
    // Without a runtime folder the guard can only turn to the configuration folder, whose instance
    // folder each case has spoiled.
    unsetenv("XDG_RUNTIME_DIR");
    std::filesystem::create_directories(folders.Config());
    // The instance folder is prepared before the guard exists; "elsewhere" is only the symlink's
    // target.
    c.prepare(folders.Config() + "instance", folders.Dir() / "elsewhere");
    SingleInstanceGuard guard(folders.Config());
    // No folder is accepted, so ChannelFolder comes back empty.
    EXPECT_EQ(guard.ChannelFolder(), "") << c.name;
    EXPECT_FALSE(guard.AnotherInstanceRuns("pellion")) << c.name;
    // Nothing may be created through the symlink in its target.
    EXPECT_FALSE(std::filesystem::exists(folders.Dir() / "elsewhere/tuniqueinstance_pellion"))
        << c.name;
  }
}

TEST(SingleInstance, ChannelPathTooLongForASocketName) {
  // A runtime folder so deep that the socket name would be cut inside the program name, where
  // "pellion" and "pellion2" would meet on one socket. The lock alone decides then.
  GuardFolders base;
  std::string folder = base.Dir().Path() + "/";
  // On Linux, where sun_path holds 108 bytes, this is 107 - 19 = 88: a folder of 88 bytes leaves
  // room for "tuniqueinstance_pel" and the terminating zero, so the full name ending in "pellion"
  // is cut after "pel".
  const size_t wanted = sizeof(sockaddr_un::sun_path) - 1 - std::strlen("tuniqueinstance_pel");
  while (folder.size() < wanted)
    folder += std::string(std::min<size_t>(40, wanted - folder.size() - 1), 'd') + "/";
  ASSERT_EQ(folder.size(), wanted);
  // Nested inside base, it is destroyed first and restores base's settings, after which base
  // restores the original ones.
  GuardFolders folders(folder);
  SingleInstanceGuard first(""), second(""), otherProgram("");
  EXPECT_FALSE(first.AnotherInstanceRuns("pellion"));
  EXPECT_TRUE(second.AnotherInstanceRuns("pellion"));
  EXPECT_FALSE(otherProgram.AnotherInstanceRuns("pellion2"));
}
