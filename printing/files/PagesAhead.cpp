#include "printing/files/PagesAhead.h"

#include <sched.h>

#include <algorithm>
#include <system_error>

namespace pellion {

int TPagesAhead::SpareWorkers() {
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  int available = sched_getaffinity(0, sizeof cpus, &cpus) == 0
                      ? CPU_COUNT(&cpus)
                      : static_cast<int>(std::thread::hardware_concurrency());
  // A worker's page is made in a helper process of its own, while the worker itself only waits
  // for it: one a core, and a few are enough to keep the drawing busy.
  return std::clamp(available, 0, 3);
}

TPagesAhead::TPagesAhead(size_t count, int workers, TProduce produce)
    : count_(count), window_(static_cast<size_t>(std::max(workers, 1)) + 1),
      produce_(std::move(produce)) {
  threads_.reserve(static_cast<size_t>(std::max(workers, 0)));
  for (int worker = 0; worker < workers; ++worker) {
    try {
      threads_.emplace_back([this, worker] { Run(worker); });
    } catch (const std::system_error&) {
      break; // under a thread limit: the workers started so far do the work
    }
  }
}

TPagesAhead::~TPagesAhead() {
  {
    std::lock_guard lock(lock_);
    stop_ = true;
  }
  changed_.notify_all();
  for (std::thread& thread : threads_)
    thread.join();
}

void TPagesAhead::Run(int worker) {
  for (;;) {
    size_t item = 0;
    {
      std::unique_lock lock(lock_);
      changed_.wait(lock, [&] { return stop_ || next_ >= count_ || next_ < taken_ + window_; });
      if (stop_ || next_ >= count_)
        return;
      item = next_++;
    }
    TSlot slot;
    try {
      slot.Image = produce_(item, worker);
    } catch (...) {
      slot.Failure = std::current_exception();
    }
    {
      std::lock_guard lock(lock_);
      made_[item] = std::move(slot);
    }
    changed_.notify_all();
  }
}

TPostScriptImage TPagesAhead::Take(size_t item) {
  if (threads_.empty()) {
    // No worker could start: the caller makes its items itself, as worker 0.
    next_ = item + 1;
    taken_ = item + 1;
    return produce_(item, 0);
  }
  std::unique_lock lock(lock_);
  changed_.wait(lock, [&] { return made_.count(item) > 0; });
  TSlot slot = std::move(made_[item]);
  made_.erase(item);
  taken_ = item + 1;
  lock.unlock();
  changed_.notify_all();
  if (slot.Failure)
    std::rethrow_exception(slot.Failure);
  return std::move(slot.Image);
}

} // namespace pellion
