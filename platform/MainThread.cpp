#include "platform/MainThread.h"

#include <stdexcept>

#include "platform/Thread.h"

namespace pellion {

struct MainThread::Call {
  enum class State { Pending, Running, Done, Cancelled };
  std::function<void()> fn;
  bool blocking = false;
  State state = State::Pending;
};

MainThread::MainThread() : mainId_(std::this_thread::get_id()) {}

bool MainThread::Invoke(std::function<void()> fn) {
  if (IsMainThread()) {
    if (ShuttingDown())
      return false;
    fn();
    return true;
  }
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  call->blocking = true;
  {
    std::unique_lock<std::mutex> lock(mutex_);
    if (shuttingDown_)
      return false;
    queue_.push_back(call);
  }
  Wake();
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] {
    return call->state == Call::State::Done ||
           (shuttingDown_ && call->state == Call::State::Pending);
  });
  if (call->state == Call::State::Pending) {
    // Not started: it must never run now that its caller has gone on.
    call->state = Call::State::Cancelled;
    return false;
  }
  return true;
}

void MainThread::Post(std::function<void()> fn) {
  auto call = std::make_shared<Call>();
  call->fn = std::move(fn);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (shuttingDown_)
      return;
    queue_.push_back(call);
  }
  Wake();
}

void MainThread::RunPending() {
  for (;;) {
    std::shared_ptr<Call> call;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (queue_.empty())
        return;
      call = queue_.front();
      queue_.pop_front();
      if (call->state != Call::State::Pending)
        continue;
      if (shuttingDown_ && call->blocking)
        continue; // its caller is released by BeginShutdown
      call->state = Call::State::Running;
    }
    try {
      call->fn();
    } catch (...) {
      // A hand-over that throws must not take the main loop down nor leave its caller waiting.
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      call->state = Call::State::Done;
      call->fn = nullptr;
    }
    changed_.notify_all();
  }
}

void MainThread::BeginShutdown() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    shuttingDown_ = true;
  }
  changed_.notify_all();
}

bool MainThread::ShuttingDown() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return shuttingDown_;
}

namespace {
std::mutex globalMutex;
std::shared_ptr<MainThread> globalMainThread;
} // namespace

MainThread& GetMainThread() {
  std::lock_guard<std::mutex> lock(globalMutex);
  if (!globalMainThread)
    throw std::logic_error("No main thread hand-over has been set");
  return *globalMainThread;
}

void SetMainThread(std::shared_ptr<MainThread> mainThread) {
  std::lock_guard<std::mutex> lock(globalMutex);
  globalMainThread = std::move(mainThread);
}

bool HasMainThread() {
  std::lock_guard<std::mutex> lock(globalMutex);
  return globalMainThread != nullptr;
}

bool RunOnMainThread(const std::function<void()>& fn) {
  if (!HasMainThread()) {
    fn();
    return true;
  }
  return GetMainThread().Invoke(fn);
}

void JoinServingMainThread(Thread& thread) {
  if (HasMainThread() && GetMainThread().IsMainThread())
    GetMainThread().ServeUntil([&] { return thread.Finished(); }, std::chrono::hours(24));
  thread.Join();
}

LoopMainThread::LoopMainThread() {
  // The id is set from here rather than announced by the loop through a condition variable on
  // this stack frame, which the loop could still be notifying after the constructor returned.
  // The loop never reads the id before a hand-over reaches it, and none can before the
  // constructor has returned.
  loop_ = std::thread([this] { Loop(); });
  SetMainThreadId(loop_.get_id());
}

LoopMainThread::~LoopMainThread() {
  Stop();
}

void LoopMainThread::Stop() {
  BeginShutdown();
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    stop_ = true;
  }
  wakeCondition_.notify_all();
  if (loop_.joinable())
    loop_.join();
}

void LoopMainThread::Wake() {
  {
    std::lock_guard<std::mutex> lock(wakeMutex_);
    woken_ = true;
  }
  wakeCondition_.notify_all();
}

void LoopMainThread::Loop() {
  for (;;) {
    {
      std::unique_lock<std::mutex> lock(wakeMutex_);
      wakeCondition_.wait(lock, [this] { return woken_ || stop_; });
      if (stop_)
        return;
      woken_ = false;
    }
    RunPending();
  }
}

bool LoopMainThread::ServeUntil(const std::function<bool()>& cond,
                                std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (IsMainThread())
      RunPending();
    if (cond())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::unique_lock<std::mutex> lock(wakeMutex_);
    wakeCondition_.wait_for(lock, std::chrono::milliseconds(10));
  }
}

} // namespace pellion
