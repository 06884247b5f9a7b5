#pragma once
// A real thread limit for one test case: the case runs in a child process as a throw-away user
// (RLIMIT_NPROC counts the threads of all of a user's processes, and that user has no others),
// and inside it ThreadLimit lets only a given number of further threads start, so that
// std::thread fails with std::system_error as under a system's limit.

#include <string>

#include "support/ChildTest.h"

namespace pellion::test {

// Runs the case `testName` of this program as a new user (root only; the case checks
// IsTestChild() and skips itself otherwise).
ChildTestResult RunTestCaseAsFreshUser(const std::string& testName);

class ThreadLimit {
public:
  // From now on at most `more` threads beyond those this process has can start.
  explicit ThreadLimit(unsigned more);
  // Lifts the limit again (the sanitizers' exit checks start threads of their own).
  ~ThreadLimit();
  ThreadLimit(const ThreadLimit&) = delete;
  ThreadLimit& operator=(const ThreadLimit&) = delete;

private:
  unsigned long long before_ = 0;
};

} // namespace pellion::test
