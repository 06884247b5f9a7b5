#pragma once
// Stands in for the authentication agent behind pkexec: the stand-in program
// tests/harness/fake-pkexec, run by the agent as the desktop user, hands its argument vector to
// this broker over a Unix socket; the broker (the test, running as root) runs it as root with
// the small fixed environment pkexec gives, and answers with its exit code.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellion::test {

class ElevationBroker {
public:
  // Listens on `socketPath` (reachable by everyone) until destroyed.
  explicit ElevationBroker(std::string socketPath);
  ~ElevationBroker();
  ElevationBroker(const ElevationBroker&) = delete;
  ElevationBroker& operator=(const ElevationBroker&) = delete;

  // The argument vectors received so far.
  std::vector<std::vector<std::string>> Requests();
  // Standard output and error of the runs.
  std::string Output();

private:
  void Serve();

  std::string socketPath_;
  int listenFd_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::vector<std::string>> requests_;
  std::string output_;
};

} // namespace pellion::test
