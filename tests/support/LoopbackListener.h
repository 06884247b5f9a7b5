#pragma once
// A TCP listener on 127.0.0.1 (a free port) that collects everything sent to it, one string per
// accepted connection, until the peer closes.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellion::test {

class LoopbackListener {
public:
  LoopbackListener();
  ~LoopbackListener();
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;

  int Port() const { return port_; }
  // Waits (generously) until `count` connections have been closed by their peers; returns what
  // each delivered, in order of acceptance (fewer when the wait ran out).
  std::vector<std::string> WaitForConnections(size_t count, int timeoutMs = 60000);

private:
  void Run();

  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> received_;
  std::thread thread_;
};

} // namespace pellion::test
