// The scanner host as the agent runs it, against fake hosts (scripts that hang, send half a
// message, fork and die, write garbage or crash) and against the real host with the fake
// backend that logs its calls: every failure ends its listing with the host's status, nothing
// of a host is left running, and only a host program no other user may change runs.

#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devices/scanning/SaneSupport.h"
#include "devices/scanning/ScannersWatcher.h"
#include "platform/CheckedProgram.h"
#include "support/ChildProcess.h"
#include "support/FakeSaneBackend.h"
#include "support/Polling.h"
#include "support/SaneTestBackend.h"
#include "support/TestSupport.h"
#include "support/TestUser.h"

using namespace pellion;
using namespace pellion::test;

namespace {

// Long for a fake host that answers at once, also on a machine busy with other tests (a shell's
// start and fork can take a few hundred ms there); the hanging ones never answer.
constexpr std::chrono::milliseconds kFakeHostDeadline{2000};
// How long a host may take to go after its agent has died: the kernel kills it at once.
constexpr std::chrono::milliseconds kOrphanedHostWait{60000};

// Waits, bounded, until `path` exists and holds a line; its first number.
pid_t PidFrom(const std::string& path) {
  for (int i = 0; i < 6000; ++i) {
    std::ifstream file(path);
    pid_t pid = 0;
    if (file >> pid && pid > 0)
      return pid;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// The process has ended (a zombie not yet reaped by its new parent counts as ended).
bool Gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  const size_t comm = text.rfind(')');
  return text.empty() || (comm != std::string::npos && comm + 2 < text.size() &&
                          (text[comm + 2] == 'Z' || text[comm + 2] == 'X'));
}

// Waits for `pid` to end, at most `wait`; true when it has.
bool EndsWithin(pid_t pid, std::chrono::milliseconds wait) {
  const int fd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0)
    return Gone(pid);
  pollfd ended{fd, POLLIN, 0};
  const bool done = poll(&ended, 1, static_cast<int>(wait.count())) > 0 || Gone(pid);
  close(fd);
  return done;
}

std::string ListingError(TScannersWatcher& watcher) {
  try {
    watcher.ScannerNameList();
  } catch (const EScanner& error) {
    return error.what();
  }
  return "(no error)";
}

class ScannerHostTest : public ::testing::Test {
protected:
  // A fake host: a shell script that first writes its pid into the file "pid", then runs `body`
  // (descriptor 3 is its socket to the agent).
  SaneHostSetup FakeHost(const std::string& body, mode_t mode = 0700) {
    const std::string path = folder_ / "fake-host";
    std::filesystem::remove(path);
    std::filesystem::remove(folder_ / "pid");
    WriteFile(path, "#!/bin/sh\necho $$ > " + (folder_ / "pid") + "\n" + body + "\n");
    chmod(path.c_str(), mode);
    SaneHostSetup setup;
    setup.program = path;
    setup.callDeadline = kFakeHostDeadline;
    setup.closeGrace = kFakeHostDeadline;
    return setup;
  }
  // A copy of the real host with this mode.
  SaneHostSetup CopiedHost(mode_t mode) {
    const std::string path = folder_ / "copied-host";
    std::filesystem::remove(path);
    std::filesystem::copy_file(PELLION_SCAN_HOST, path);
    chmod(path.c_str(), mode);
    SaneHostSetup setup;
    setup.program = path;
    return setup;
  }

  SaneTestBackend sane_;
  TempDir folder_{"pellion-fakehost"};
};

} // namespace

TEST_F(ScannerHostTest, AHostThatFailsEndsTheListingWithItsStatus) {
  const std::string prefix = "Could not get scanners list. SANE Status: ";
  struct Case {
    const char* what;
    std::string body;
    std::string status;
  } cases[] = {
      {"hangs", "exec sleep 600", "The scanner host did not answer in time (signal 9)"},
      {"sends half a message", "printf '\\020\\000\\000\\000ab' >&3; exec sleep 600",
       "The scanner host did not answer in time (signal 9)"},
      {"forks a child that keeps its socket and dies",
       "sleep 600 & echo $! > " + (folder_ / "child") + "; exit 0",
       "The scanner host has ended (exit code 0)"},
      {"writes garbage", "printf '\\004\\000\\000\\000abcd' >&3; exec sleep 600",
       "A message of the scanner host is cut short (signal 9)"},
      {"writes a length beyond any message", "printf '\\377\\377\\377\\377' >&3; exec sleep 600",
       "A scanner host message is too long (4294967295 bytes) (signal 9)"},
      {"crashes", "kill -SEGV $$", "The scanner host has ended (signal 11)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(folder_ / "child");
    TScannersWatcher watcher(FakeHost(c.body));
    EXPECT_EQ(ListingError(watcher), prefix + c.status) << c.what;
    const pid_t host = PidFrom(folder_ / "pid");
    ASSERT_NE(host, 0) << c.what;
    EXPECT_TRUE(Gone(host)) << c.what;
    if (std::filesystem::exists(folder_ / "child")) {
      const pid_t child = PidFrom(folder_ / "child");
      EXPECT_TRUE(EndsWithin(child, kOrphanedHostWait)) << c.what;
    }
    // The details listing fails the same way instead of answering without the devices.
    TScannersWatcher details(FakeHost(c.body));
    EXPECT_THROW(details.GetScannersInfo(""), EScanner) << c.what;
    EXPECT_TRUE(Gone(PidFrom(folder_ / "pid"))) << c.what;
  }
}

TEST_F(ScannerHostTest, AListingGivesUpWaitingForAScannerThatStaysBusy) {
  SaneHostSetup hanging = FakeHost("exec sleep 600");
  hanging.callDeadline = kOrphanedHostWait;
  std::string first;
  std::thread holder([&] {
    TScannersWatcher watcher(hanging);
    first = ListingError(watcher);
  });
  // The first listing holds the scanner lock once its host runs.
  const pid_t host = PidFrom(folder_ / "pid");
  SaneHostSetup waiting;
  waiting.program = PELLION_SCAN_HOST;
  waiting.lockWait = kFakeHostDeadline;
  TScannersWatcher watcher(waiting);
  EXPECT_EQ(ListingError(watcher), "Could not get scanners list. SANE Status: Device busy: "
                                   "another use of the scanners has not ended in time");
  EXPECT_THROW(watcher.GetScannersInfo(""), EScanner);
  ASSERT_NE(host, 0);
  kill(host, SIGKILL);
  holder.join();
  EXPECT_EQ(first, "Could not get scanners list. SANE Status: The scanner host has ended "
                   "(signal 9)");
}

TEST_F(ScannerHostTest, OnlyAProgramNoOtherUserMayChangeRuns) {
  struct Case {
    mode_t mode;
    std::optional<uid_t> owner;
    std::string refused; // empty: it runs
  } cases[] = {
      {0755, {}, ""},
      {0700, {}, ""},
      {0775, {}, " may be changed by other users"},
      {0757, {}, " may be changed by other users"},
      {0755, 65534, " belongs to another user"},
  };
  for (const Case& c : cases) {
    SaneHostSetup setup = CopiedHost(c.mode);
    if (c.owner) {
      if (geteuid() != 0)
        continue; // only root can give a file away
      ASSERT_EQ(chown(setup.program.c_str(), *c.owner, static_cast<gid_t>(-1)), 0);
    }
    TScannersWatcher watcher(setup);
    if (c.refused.empty()) {
      EXPECT_EQ(watcher.ScannerNameList(), (std::vector<std::string>{"test:0", "test:1"}))
          << std::oct << c.mode;
      continue;
    }
    EXPECT_EQ(ListingError(watcher),
              "Could not get scanners list. SANE Status: The scanner host could not be started: " +
                  setup.program + c.refused)
        << std::oct << c.mode;
  }
  SaneHostSetup folder;
  folder.program = folder_.Path();
  TScannersWatcher notAFile(folder);
  EXPECT_EQ(ListingError(notAFile),
            "Could not get scanners list. SANE Status: The scanner host could not be started: " +
                folder_.Path() + " is not a regular file");
}

TEST_F(ScannerHostTest, WithoutAHostBesideItTheAgentRunsNone) {
  // This program is not installed with a host (it lives in the build tree, the host elsewhere
  // in it): nothing is run, whatever sits in the build tree.
  ASSERT_EQ(TSaneHost::InstalledProgram(), "");
  TScannersWatcher watcher;
  EXPECT_EQ(ListingError(watcher),
            "Could not get scanners list. SANE Status: The scanner host could not be started: "
            "pellion-scanhost is not installed beside the agent");
}

TEST_F(ScannerHostTest, TheAgentHoldsNoPathOfTheBuildTree) {
  const std::string agent = ReadFile(PELLION_BINARY);
  ASSERT_FALSE(agent.empty());
  EXPECT_EQ(agent.find(PELLION_SCAN_HOST), std::string::npos);
}

TEST_F(ScannerHostTest, ADeviceThatEndsItsHostIsListedEmptyAndTheOthersFully) {
  FakeSaneBackend fake(sane_);
  TScannersWatcher watcher(BuiltScanHost());
  Json all = watcher.GetScannersInfo("");
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[1]["XDPI"], Json::array({75, 150, 225, 300, 375, 450, 525, 600}));
  EXPECT_EQ(all[1]["feeder"], true);
  // The first device's backend kills its host at its open: listed as a device that cannot be
  // opened, the second by a new host.
  fake.CrashAt("sane_open@0");
  Json empty = Json::object();
  empty["name"] = "pellionfake:0";
  empty["manufacturer"] = "Fakemaker";
  empty["XDPI"] = Json::array();
  empty["YDPI"] = Json::array();
  empty["duplex"] = false;
  empty["feeder"] = false;
  empty["controlledByUI"] = false;
  empty["status"] = "";
  Json info = watcher.GetScannersInfo("");
  ASSERT_EQ(info.size(), 2u) << info.dump();
  EXPECT_EQ(info[0], empty);
  EXPECT_EQ(info[1], all[1]);
  EXPECT_EQ(watcher.ScannerNameList(),
            (std::vector<std::string>{"pellionfake:0", "pellionfake:1"}));
  // Without its device list a listing has nothing to tell.
  fake.CrashAt("sane_get_devices");
  try {
    Json none = watcher.GetScannersInfo("");
    ADD_FAILURE() << none.dump();
  } catch (const EScanner& error) {
    EXPECT_STREQ(error.what(), "Could not get scanners list. SANE Status: The scanner host has "
                               "ended (signal 9)");
  }
}

TEST_F(ScannerHostTest, TheHostRunsInAFolderNoOtherUserMayChange) {
  // The agent started in a folder anyone may write into: the library would read ./dll.conf
  // there first.
  const std::string open = folder_ / "open";
  std::filesystem::create_directory(open);
  chmod(open.c_str(), 01777);
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(open);
  TScannersWatcher watcher(FakeHost("pwd > " + (folder_ / "cwd")));
  ListingError(watcher);
  std::filesystem::current_path(before);
  std::string cwd = ReadFile(folder_ / "cwd");
  ASSERT_FALSE(cwd.empty());
  cwd.pop_back();
  EXPECT_EQ(cwd, HelperWorkingFolder());
  EXPECT_NE(cwd, open);
}

TEST_F(ScannerHostTest, AnotherUsersSwapOfTheHostNeverRunsTheirProgram) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root: a user of its own swaps the host while the agent lists";
  chmod(folder_.Path().c_str(), 0755);
  TestUser other("pelswap", folder_ / "home");
  const std::string host = folder_ / "host";
  std::filesystem::copy_file(PELLION_SCAN_HOST, host);
  chmod(host.c_str(), 0755);
  // Their program, had it run as the agent's user, leaves a mark.
  const std::string mark = folder_ / "ran";
  const std::string theirs = other.home + "/program";
  WriteFile(theirs, "#!/bin/sh\ntouch " + mark + "\n");
  ASSERT_EQ(chown(theirs.c_str(), other.uid, other.gid), 0);
  chmod(theirs.c_str(), 0755);
  // A folder of theirs on the way (as /tmp/libexec/pellion, which anyone may make), and the
  // agent's own folder open to everybody.
  const std::string theirFolder = other.home + "/libexec";
  std::filesystem::create_directory(theirFolder);
  ASSERT_EQ(chown(theirFolder.c_str(), other.uid, other.gid), 0);
  const std::string openFolder = folder_ / "agent";
  std::filesystem::create_directory(openFolder);
  chmod(openFolder.c_str(), 01777);
  for (const std::string& folder : {theirFolder, openFolder}) {
    const std::string link = folder + "/pellion-scanhost";
    const std::string stop = folder_ / "stop";
    std::filesystem::remove(stop);
    std::thread swapper([&] {
      const std::string swap = "ln -sfn " + host + " " + link + ".new && mv -Tf " + link + ".new " +
                               link + "; ln -sfn " + theirs + " " + link + ".new && mv -Tf " +
                               link + ".new " + link + "; ";
      other.Run("/bin/sh", {"-c", "while [ ! -e " + stop + " ]; do " + swap + "done"});
    });
    ASSERT_TRUE(
        WaitUntil([&] { return std::filesystem::is_symlink(link); }, std::chrono::seconds(60)));
    SaneHostSetup setup;
    setup.program = link;
    int listed = 0;
    for (int i = 0; i < 300; ++i) {
      TScannersWatcher watcher(setup);
      try {
        watcher.ScannerNameList();
        ++listed;
      } catch (const EScanner&) {
      }
    }
    WriteFile(stop, "");
    swapper.join();
    EXPECT_FALSE(std::filesystem::exists(mark)) << folder << ": their program ran";
    EXPECT_EQ(listed, 0) << folder << ": a host was run through their link";
    std::filesystem::remove(mark);
  }
}

// Runs only as the "agent" child of the next test: starts a host whose backend reads for
// ever, writes the host's pid, and dies while the host reads.
TEST(ScannerHostAgentChild, DiesWhileItsHostReads) {
  const char* pidFile = std::getenv("PELLION_TEST_AGENT_CHILD");
  if (!pidFile)
    GTEST_SKIP() << "runs only as a child of OrphanedHostsEndWithTheirAgent";
  TSaneHost host(BuiltScanHost());
  ASSERT_EQ(host.Init(), SANE_STATUS_GOOD);
  SaneHandle handle = 0;
  ASSERT_EQ(host.Open("pellionfake:0", handle), SANE_STATUS_GOOD);
  ASSERT_EQ(host.Start(handle), SANE_STATUS_GOOD);
  std::thread dier([pidFile] {
    // The host is this process's only child.
    for (int i = 0; i < 6000; ++i) {
      for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
        if (entry.path().filename().string().find_first_not_of("0123456789") != std::string::npos)
          continue;
        std::ifstream stat(entry.path() / "stat");
        std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
        const size_t comm = text.rfind(')');
        if (comm == std::string::npos || text.find("(pellion-scanho") == std::string::npos ||
            std::atol(text.c_str() + comm + 4) != getpid())
          continue;
        const std::string calls = ReadFile(std::getenv("PELLION_FAKE_SANE_LOG"));
        if (calls.find("sane_read\n") == std::string::npos)
          continue;
        WriteFile(pidFile, entry.path().filename().string() + "\n");
        _exit(0);
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    _exit(1);
  });
  uint8_t buffer[16];
  size_t length = 0;
  host.Read(handle, buffer, sizeof buffer, length);
  dier.join();
}

TEST_F(ScannerHostTest, OrphanedHostsEndWithTheirAgent) {
  FakeSaneBackend fake(sane_);
  const std::string pidFile = folder_ / "host-pid";
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e)
    environment.emplace_back(*e);
  environment.push_back("PELLION_TEST_AGENT_CHILD=" + pidFile);
  ChildProcess agent(std::filesystem::read_symlink("/proc/self/exe").string(),
                     {"--gtest_filter=ScannerHostAgentChild.DiesWhileItsHostReads"}, environment);
  ASSERT_TRUE(agent.WaitForExit(kOrphanedHostWait)) << agent.StandardOutput();
  const pid_t host = PidFrom(pidFile);
  ASSERT_NE(host, 0) << agent.StandardOutput();
  const bool ended = EndsWithin(host, kOrphanedHostWait);
  if (!ended)
    kill(host, SIGKILL);
  EXPECT_TRUE(ended);
}
