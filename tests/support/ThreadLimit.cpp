/*
 * Runs one test case as a new user and caps how many more threads that case may start.
 * RunTestCaseAsFreshUser creates the user with its home in a temporary folder and reruns the named
 * case under that user's ids. Inside the case, ThreadLimit sets the soft RLIMIT_NPROC to the
 * present thread count plus a margin, and puts the old soft value back when it goes.
 */
#include "support/ThreadLimit.h"

#include <sys/resource.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "support/TestSupport.h"
#include "support/TestUser.h"

namespace pellion::test {

namespace {

unsigned ThreadsOfThisProcess() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("Threads:", 0) == 0)
      return static_cast<unsigned>(std::stoul(line.substr(8)));
  throw std::runtime_error("no thread count in /proc/self/status");
}

} // namespace

ChildTestResult RunTestCaseAsFreshUser(const std::string& testName) {
  TempDir folder("pellion-thread-limit");
  chmod(folder.Path().c_str(), 0755); // the user reaches its home inside
  TestUser user("plim", folder / "home");
  return RunTestCaseAs(testName, user.uid, user.gid,
                       {"HOME=" + user.home, "USER=" + user.name, "TMPDIR=/tmp"});
}

ThreadLimit::ThreadLimit(unsigned more) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NPROC, &limit) != 0)
    throw std::runtime_error("getrlimit failed");
  before_ = limit.rlim_cur;
  // A new thread is refused once the user's count reaches the soft limit.
  limit.rlim_cur = ThreadsOfThisProcess() + more;
  if (setrlimit(RLIMIT_NPROC, &limit) != 0)
    throw std::runtime_error("setrlimit failed");
}

ThreadLimit::~ThreadLimit() {
  rlimit limit{};
  getrlimit(RLIMIT_NPROC, &limit);
  limit.rlim_cur = before_;
  setrlimit(RLIMIT_NPROC, &limit);
}

} // namespace pellion::test
