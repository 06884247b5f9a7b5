#pragma once
// Running one case of the current test executable in a child process, as another user (the
// agent's normal, non-root runs). The case checks IsTestChild() and skips itself otherwise.
// The child runs a copy of the program that the other user can reach (see ReachableCopies).

#include <sys/types.h>

#include <string>
#include <vector>

namespace pellion::test {

struct ChildTestResult {
  bool passed = false; // exited 0 and really ran the one case
  std::string output;
};

// `sources` are files of the checkout the case needs (relative paths, e.g.
// "tests/harness/fake-pkexec"): the child finds their copies through SourceDir() and the path
// helpers built on it.
ChildTestResult RunTestCaseAs(const std::string& testName, uid_t uid, gid_t gid,
                              const std::vector<std::string>& environment,
                              const std::vector<std::string>& sources = {});
bool IsTestChild();

// uid and gid of a user from the password database; false when there is none.
bool LookUpUser(const std::string& name, uid_t& uid, gid_t& gid);

} // namespace pellion::test
