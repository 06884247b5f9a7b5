/*
 * Holds one answer for many waiting connections: Give records the first, wakes every WaitFor, and
 * the waiter count shows when none remain.
 */
#include "server/ConnectAnswer.h"

namespace pellion {

void TDeferredAnswer::Give(bool accepted) {
  {
    std::lock_guard lock(mutex_);
    if (answer_)
      return;
    answer_ = accepted;
  }
  given_.notify_all();
}

std::optional<bool> TDeferredAnswer::WaitFor(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // The predicate keeps a spurious wakeup from ending the wait early.
  given_.wait_for(lock, timeout, [this] { return answer_.has_value(); });
  return answer_;
}

void TDeferredAnswer::AddWaiter() {
  std::lock_guard lock(mutex_);
  ++waiters_;
}

void TDeferredAnswer::RemoveWaiter() {
  std::lock_guard lock(mutex_);
  --waiters_;
}

bool TDeferredAnswer::NobodyWaits() const {
  std::lock_guard lock(mutex_);
  return waiters_ <= 0;
}

} // namespace pellion
