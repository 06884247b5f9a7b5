#pragma once
// A thread with an explicit stack size and a terminate request that sleeping loops can wait on.

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <string>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pellion {

class Thread {
public:
  static constexpr size_t kDefaultStackSize = 4 * 1024 * 1024;

  // Starts the thread at once. The body may run before the constructor has returned, so it must
  // reach its thread through Current(), never through the owner's member that will hold it.
  explicit Thread(std::function<void()> body, size_t stackSize = kDefaultStackSize);
  // Joins when still joinable: a thread object never outlives its thread. Destroyed on its own
  // thread (the body dropped the last owner), it lets the thread run to its end detached.
  ~Thread();
  Thread(const Thread&) = delete;
  Thread& operator=(const Thread&) = delete;

  // The Thread whose body runs on the calling thread; nullptr elsewhere. Valid while that object
  // lives.
  static Thread* Current();

  void Join();
  bool Joinable() const { return joinable_; }
  bool IsCurrent() const;
  // True once the body has returned (or thrown).
  bool Finished() const { return state_->finished.load(); }
  // What the body threw, once Finished(); null when it returned normally or still runs.
  std::exception_ptr Failure() const;
  // The failure's text ("" for none), for the owner's log.
  std::string FailureText() const;

  void RequestTerminate();
  bool TerminateRequested() const { return state_->terminate.load(); }
  // Sleeps up to `duration`; returns early (true) when termination was requested.
  bool WaitForTerminate(std::chrono::milliseconds duration);

private:
  // What the running thread touches: shared, so it stays valid when the object goes first.
  struct State {
    std::function<void()> body;
    Thread* owner = nullptr;
    std::atomic<std::thread::id> runningId{};
    std::exception_ptr failure; // written before `finished` is set
    std::atomic<bool> finished{false};
    std::atomic<bool> terminate{false};
    std::mutex waitMutex;
    std::condition_variable waitCondition;
  };
  static void* Run(void* state);

  std::shared_ptr<State> state_;
  pthread_t handle_{};
  bool joinable_ = false;
};

// Runs `body` on a thread of its own that nobody joins: for threads that end by themselves and
// keep alive (by shared ownership) whatever they use.
void StartDetachedThread(std::function<void()> body, size_t stackSize = Thread::kDefaultStackSize);

} // namespace pellion
