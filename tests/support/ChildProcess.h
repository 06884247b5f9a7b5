#pragma once
// A program started by a test that keeps running while the test goes on: its pid, its exit
// status and its captured output. The destructor kills and reaps exactly this pid.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/TestSupport.h"

namespace pellion::test {

struct ExitStatus {
  bool exited = false; // false: ended by `signal`
  int code = -1;
  int signal = 0;
};

class ChildProcess {
public:
  // `environment` is the child's whole environment ("NAME=value"); standard output and error go
  // to files of a private folder.
  ChildProcess(const std::string& path, const std::vector<std::string>& args,
               const std::vector<std::string>& environment);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t Pid() const { return pid_; }
  bool Running();
  void Signal(int signal);
  // The exit status once the child has ended within `timeout`, else nothing.
  std::optional<ExitStatus> WaitForExit(std::chrono::milliseconds timeout);

  std::string StandardOutput() const;
  std::string StandardError() const;

private:
  std::unique_ptr<TempDir> folder_;
  std::string path_;
  pid_t pid_ = -1;
  std::optional<ExitStatus> status_;
};

// This process's environment with the given changes (nullopt removes a variable).
std::vector<std::string>
EnvironmentWith(const std::map<std::string, std::optional<std::string>>& changes);

// The sanitizer settings of this run ("NAME=value"), for a child whose environment is made from
// scratch: in a sanitizer build they send its reports where the test sees them
// (tests/support/SanitizerDefaults.cpp). Empty when none are set.
std::vector<std::string> SanitizerEnvironment();

} // namespace pellion::test
