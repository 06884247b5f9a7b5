// A helper runs only from the descriptor of a file that passed the check: what another user may
// change, or a folder or link of theirs on the way, keeps it from starting.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <sstream>
#include <thread>

#include "platform/CheckedProgram.h"
#include "platform/Process.h"
#include "support/TestSupport.h"

using namespace pellion;

namespace {

// Owned by nobody on this machine but the kernel's overflow id.
constexpr uid_t kOtherUser = 65534;

// Returns the message of the EProcessError raised by the constructor for `path`, or an empty
// string when the check passes, so cases can compare refusals as text.
std::string Refusal(const std::string& path) {
  try {
    TCheckedProgram program(path);
  } catch (const EProcessError& error) {
    return error.what();
  }
  return "";
}

class CheckedProgramTest : public ::testing::Test {
protected:
  void SetUp() override {
    // mkdtemp's 0700 folder under the sticky /tmp (or TMPDIR) passes, as a user's own does.
    ASSERT_EQ(UntrustedFolder(folder_.Path()), "") << "the test folder itself is not trusted";
  }
  // A script that prints "ran" (mode `mode`) in `folder` below the test folder.
  std::string Script(const std::string& folder = "", mode_t mode = 0755) {
    // An empty `folder` puts the script directly in the test folder. Otherwise the subfolders are
    // created as needed, so each case gets its own helper path.
    const std::string dir = folder.empty() ? folder_.Path() : folder_ / folder;
    std::filesystem::create_directories(dir);
    const std::string path = dir + "/helper";
    test::WriteFile(path, "#!/bin/sh\necho ran \"$@\"\n");
    // The mode is set after writing so the umask cannot narrow it; the cases depend on the exact
    // group and other write bits.
    chmod(path.c_str(), mode);
    return path;
  }
  test::TempDir folder_{"pellion-checked"};
};

} // namespace

TEST_F(CheckedProgramTest, RunsAScriptAndAProgramFromTheirDescriptors) {
  ProcessOptions checked;
  checked.checkProgram = true;
  ProcessResult script = RunProcess(Script(), {"a b"}, checked);
  EXPECT_TRUE(script.Succeeded()) << script.startError;
  EXPECT_EQ(script.output, "ran a b\n");
  const std::string echo = folder_ / "echo";
  // A copy of a real executable covers the non-script case, in a folder the test owns.
  std::filesystem::copy_file("/bin/echo", echo);
  ProcessResult program = RunProcess(echo, {"x"}, checked);
  EXPECT_TRUE(program.Succeeded()) << program.startError;
  EXPECT_EQ(program.output, "x\n");
  // TChannelProcess takes the same options and must also reach exit code 0, so both ways of
  // starting honour the check.
  TChannelProcess channel(Script(), {}, checked);
  EXPECT_TRUE(channel.WaitForExit(60000));
  EXPECT_EQ(channel.EndText(), "exit code 0");
}

TEST_F(CheckedProgramTest, WhatOthersMayChangeDoesNotStart) {
  const std::string base = folder_.Path();
  struct Case {
    const char* what;
    std::function<std::string()> make; // the path to run
    std::string refused;               // "" runs; "$" is the path
    // Cases that chown to another user need root, because only root may give a file away.
    bool needsRoot = false;
  } cases[] = {
      {"group may write it", [&] { return Script("g", 0775); }, "$ may be changed by other users"},
      {"others may write it", [&] { return Script("o", 0757); }, "$ may be changed by other users"},
      {"a folder", [&] { return base; }, "$ is not a regular file"},
      {"a relative path", [] { return std::string("bin/sh"); },
       "Program path is not absolute: bin/sh"},
      {"a folder on the way others may write into",
       [&] {
         const std::string path = Script("open/inner");
         // The script is made first and only then its parent folder opened to everyone, so the
         // refusal names the folder, not the file.
         chmod((base + "/open").c_str(), 0777);
         return path;
       },
       "the folder " + base + "/open may be changed by other users"},
      {"a sticky folder on the way",
       [&] {
         const std::string path = Script("sticky");
         // 01777 lets everyone write but sets the sticky bit, like /tmp. The expected empty
         // refusal shows such a folder on the way is accepted.
         chmod((base + "/sticky").c_str(), 01777);
         return path;
       },
       ""},
      {"a link of ours to it",
       [&] {
         const std::string link = base + "/our-link";
         // A link owned by the test user and pointing to its own script is followed and runs.
         std::filesystem::create_symlink(Script("linked"), link);
         return link;
       },
       ""},
      {"another user's file",
       [&] {
         const std::string path = Script("theirs");
         // A group id of -1 leaves the group unchanged, so only the owner moves to kOtherUser.
         EXPECT_EQ(chown(path.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
         return path;
       },
       "$ belongs to another user", true},
      {"another user's folder on the way",
       [&] {
         const std::string path = Script("their-folder");
         EXPECT_EQ(chown((base + "/their-folder").c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
         return path;
       },
       "the folder " + base + "/their-folder belongs to another user", true},
      {"another user's link, in a sticky folder",
       [&] {
         const std::string target = Script("target");
         std::filesystem::create_directories(base + "/shared");
         chmod((base + "/shared").c_str(), 01777);
         const std::string link = base + "/shared/helper";
         std::filesystem::create_symlink(target, link);
         // lchown changes the link itself, not its target, so only the link in the sticky folder
         // belongs to another user.
         EXPECT_EQ(lchown(link.c_str(), kOtherUser, static_cast<gid_t>(-1)), 0);
         return link;
       },
       "the link " + base + "/shared/helper belongs to another user", true},
  };
  for (const Case& c : cases) {
    // Without root these cases are logged and skipped rather than failed.
    if (c.needsRoot && geteuid() != 0) {
      std::cout << "skipped without root: " << c.what << "\n";
      continue;
    }
    const std::string path = c.make();
    std::string expected = c.refused;
    // Only the first '$' is replaced, with the path this case made. Folder refusals carry no '$'
    // and stay as written.
    if (const size_t at = expected.find('$'); at != std::string::npos)
      expected.replace(at, 1, path);
    EXPECT_EQ(Refusal(path), expected) << c.what;
    ProcessOptions checked;
    checked.checkProgram = true;
    // Besides the constructor's refusal, RunProcess must report the same text in startError
    // without starting anything, and TChannelProcess must throw.
    ProcessResult result = RunProcess(path, {}, checked);
    EXPECT_EQ(result.started, expected.empty()) << c.what;
    EXPECT_EQ(result.output, expected.empty() ? "ran\n" : "") << c.what;
    if (!expected.empty()) {
      EXPECT_EQ(result.startError, expected) << c.what;
      EXPECT_THROW(TChannelProcess(path, {}, checked), EProcessError) << c.what;
    }
  }
}

TEST_F(CheckedProgramTest, AHelperRunsInItsFolderGroupAndLimits) {
  const std::string path = folder_ / "report";
  // The script prints its working folder, its process group id, its own pid (the arithmetic
  // expansion strips ps's padding), then the virtual memory limit and the CPU time limit.
  test::WriteFile(path, "#!/bin/sh\npwd; ps -o pgid= -p $$; echo $(($(ps -o pid= -p $$)));"
                        " ulimit -v; ulimit -t\n");
  chmod(path.c_str(), 0755);
  // A memory limit of 1 GiB given in bytes, and 77 seconds of CPU. ulimit -v reports kilobytes,
  // hence the division by 1024 below.
  ProcessOptions options = HelperProcessOptions(1u << 30, 77);
  EXPECT_TRUE(options.checkProgram);
  ProcessResult result = RunProcess(path, {}, options);
  ASSERT_TRUE(result.Succeeded()) << result.startError << result.errorOutput;
  std::istringstream lines(result.output);
  std::string folder, group, pid, memory, cpu;
  std::getline(lines, folder);
  // Stream extraction skips the blanks ps pads its output with, so group and pid compare as plain
  // digits.
  lines >> group >> pid >> memory >> cpu;
  EXPECT_EQ(folder, HelperWorkingFolder());
  // A group id equal to the pid means the helper leads a new process group.
  EXPECT_EQ(group, pid) << "not the leader of a group of its own";
  // 1073741824 bytes / 1024 = 1048576, the kilobyte figure ulimit -v prints.
  EXPECT_EQ(memory, std::to_string((1u << 30) / 1024));
  EXPECT_EQ(cpu, "77");
}

TEST(HelperWorkingFolder, IsAHomeOnlyItsUserMayChangeElseTheRoot) {
  test::TempDir home("pellion-home");
  const std::string before = HelperWorkingFolder();
  {
    test::ScopedEnv unused("HOME", home.Path()); // the password database decides, not HOME
    EXPECT_EQ(HelperWorkingFolder(), before);
  }
  // The folder is either / or one that UntrustedFolder accepts.
  EXPECT_TRUE(before == "/" || UntrustedFolder(before).empty()) << before;
  const std::string open = home / "open";
  std::filesystem::create_directory(open);
  chmod(open.c_str(), 0777);
  EXPECT_EQ(UntrustedFolder(open), "the folder " + open + " may be changed by other users");
  // An empty result for /usr/bin shows that folders owned by root are not treated as another
  // user's.
  EXPECT_EQ(UntrustedFolder("/usr/bin"), "");
}

TEST_F(CheckedProgramTest, AHelperEndsWithTheThreadThatStartedIt) {
  const std::string path = folder_ / "sleeper";
  test::WriteFile(path, "#!/bin/sh\nexec sleep 600\n");
  chmod(path.c_str(), 0755);
  std::unique_ptr<TChannelProcess> helper;
  // The helper is started from a short-lived thread. EndText later shows it was ended by signal 9,
  // long before its 600-second sleep.
  std::thread starter([&] {
    helper = std::make_unique<TChannelProcess>(path, std::vector<std::string>{},
                                               HelperProcessOptions(0, 0));
  });
  // Joining ends the starting thread before the wait, and that thread's end is what must stop the
  // helper.
  starter.join();
  ASSERT_TRUE(helper);
  EXPECT_TRUE(helper->WaitForExit(60000));
  EXPECT_EQ(helper->EndText(), "signal 9");
}

// A helper is looked up beside the agent first (checked when it runs, so even a link counts),
// then in the install prefix's libexec/pellion only when no other user may change that folder.
TEST_F(CheckedProgramTest, InstalledHelperIsBesideTheAgentOrInATrustedLibexec) {
  // beside, linkBeside and libexec choose what to create; libexecMode is applied to
  // libexec/pellion.
  struct Case {
    const char* name;
    bool beside, linkBeside, libexec;
    mode_t libexecMode;
    const char* found; // below the test folder; "" for none
  } cases[] = {
      {"beside", true, false, true, 0755, "bin/helper"},
      {"a link beside", false, true, false, 0755, "bin/helper"},
      {"libexec", false, false, true, 0755, "libexec/pellion/helper"},
      {"libexec others may change", false, false, true, 0777, ""},
      {"none", false, false, false, 0755, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from empty bin and libexec folders, so files from earlier cases cannot be
    // found.
    std::filesystem::remove_all(folder_ / "bin");
    std::filesystem::remove_all(folder_ / "libexec");
    std::filesystem::create_directories(folder_ / "bin");
    if (c.beside)
      Script("bin");
    if (c.linkBeside)
      std::filesystem::create_symlink("missing", folder_ / "bin/helper");
    if (c.libexec) {
      Script("libexec/pellion");
      // The mode is applied after Script has created the folder; 0777 makes the lookup skip
      // libexec.
      chmod((folder_ / "libexec/pellion").c_str(), c.libexecMode);
    }
    // The agent file is never created. folder_/bin/agent puts the install prefix at folder_, one
    // level above bin, where libexec/pellion is looked for.
    const std::string found = InstalledHelperProgram("helper", folder_ / "bin/agent");
    EXPECT_EQ(found, *c.found ? folder_ / c.found : "");
  }
  // An empty agent path finds nothing.
  EXPECT_EQ(InstalledHelperProgram("helper", ""), "");
}
