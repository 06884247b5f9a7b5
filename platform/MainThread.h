#pragma once
// Hand-over of work to the GUI (main) thread.
//
// Invoke blocks until the function ran on the main thread; Post queues it. Once shutdown has
// begun, Invoke returns false without running anything, so a worker waiting on the main thread
// can never deadlock a main thread that is itself waiting for that worker. While the main thread
// waits for workers it keeps serving hand-overs through ServeUntil.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace pellion {

class Thread;

class MainThread {
public:
  virtual ~MainThread() = default;

  // Runs fn on the main thread and waits for it. Called on the main thread, runs fn at once.
  // Returns false when fn was not run because shutdown has begun.
  bool Invoke(std::function<void()> fn);
  // Queues fn for the main thread and returns at once; dropped once shutdown has begun.
  void Post(std::function<void()> fn);

  bool IsMainThread() const { return std::this_thread::get_id() == mainId_; }

  // On the main thread: serves hand-overs until cond() holds or the time is up; returns cond().
  virtual bool ServeUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) = 0;

  // Releases every waiting Invoke unrun and refuses new ones.
  void BeginShutdown();
  bool ShuttingDown() const;

  // Runs every queued hand-over; implementations call this on the main thread.
  void RunPending();

protected:
  MainThread();
  // Asks the main thread to call RunPending soon (any thread).
  virtual void Wake() = 0;
  void SetMainThreadId(std::thread::id id) { mainId_ = id; }

private:
  struct Call;
  void Enqueue(std::shared_ptr<Call> call);

  std::thread::id mainId_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::shared_ptr<Call>> queue_;
  bool shuttingDown_ = false;
};

// The process-wide hand-over; set once by the GUI start-up (or a test) before worker threads run.
MainThread& GetMainThread();
void SetMainThread(std::shared_ptr<MainThread> mainThread);
bool HasMainThread();

// Runs fn through the blocking hand-over, or at once where no main thread is set (tests of a
// single layer). False when fn was not run because shutdown has begun.
bool RunOnMainThread(const std::function<void()>& fn);

// Waits for `thread` to end; on the main thread, keeps serving hand-overs meanwhile.
void JoinServingMainThread(Thread& thread);

// A main thread of its own: a loop thread for tests and for runs without a GUI.
class LoopMainThread : public MainThread {
public:
  LoopMainThread();
  ~LoopMainThread() override;
  bool ServeUntil(const std::function<bool()>& cond, std::chrono::milliseconds timeout) override;
  // Stops the loop after shutdown (joins it).
  void Stop();

protected:
  void Wake() override;

private:
  void Loop();
  std::mutex wakeMutex_;
  std::condition_variable wakeCondition_;
  bool woken_ = false;
  bool stop_ = false;
  std::thread loop_;
};

} // namespace pellion
