#pragma once
// A thread with an explicit stack size and a terminate request that sleeping loops can wait on.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace pellion {

class Thread {
public:
  static constexpr size_t kDefaultStackSize = 4 * 1024 * 1024;

  // Starts the thread at once.
  explicit Thread(std::function<void()> body, size_t stackSize = kDefaultStackSize);
  // Joins when still joinable: a thread object never outlives its thread.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  void Join();
  bool Joinable() const { return joinable_; }
  bool IsCurrent() const;
  // True once the body has returned (or thrown).
  bool Finished() const { return finished_.load(); }

  void RequestTerminate();
  bool TerminateRequested() const { return terminate_.load(); }
  // Sleeps up to `duration`; returns early (true) when termination was requested.
  bool WaitForTerminate(std::chrono::milliseconds duration);

private:
  static void* Run(void* self);

  std::function<void()> body_;
  pthread_t handle_{};
  bool joinable_ = false;
  std::atomic<std::thread::id> runningId_{};
  std::atomic<bool> finished_{false};
  std::atomic<bool> terminate_{false};
  std::mutex waitMutex_;
  std::condition_variable waitCondition_;
};

// Runs `body` on a thread of its own that nobody joins: for threads that end by themselves and
// keep alive (by shared ownership) whatever they use.
void StartDetachedThread(std::function<void()> body, size_t stackSize = Thread::kDefaultStackSize);

} // namespace pellion
