#pragma once
// The highest peak resident size of this process's child processes (its helper programs), looked
// at every few milliseconds while they run. With a name, only children whose program has that
// name (its first 15 characters) count: a child not yet past its exec still shows the parent's
// memory.

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

namespace pellion::bench {

class ChildPeakWatch {
public:
  explicit ChildPeakWatch(std::string name = {})
      : name_(name.substr(0, 15)), thread_([this] { Watch(); }) {}
  ~ChildPeakWatch() {
    stop_ = true;
    thread_.join();
  }
  ChildPeakWatch(const ChildPeakWatch&) = delete;
  ChildPeakWatch& operator=(const ChildPeakWatch&) = delete;
  long PeakKiB() const { return peak_; }

private:
  void Watch() {
    while (!stop_) {
      std::error_code error;
      for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", error)) {
        std::ifstream children(task.path() / "children");
        for (std::string pid; children >> pid;) {
          if (!name_.empty()) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::string program;
            if (!std::getline(comm, program) || program != name_)
              continue;
          }
          std::ifstream status("/proc/" + pid + "/status");
          for (std::string line; std::getline(status, line);)
            if (line.rfind("VmHWM:", 0) == 0)
              peak_ = std::max(peak_.load(), std::stol(line.substr(6)));
        }
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  const std::string name_;
  std::atomic<bool> stop_{false};
  std::atomic<long> peak_{0};
  std::thread thread_;
};

} // namespace pellion::bench
