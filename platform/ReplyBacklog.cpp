/*
 * Keeps a mutex-guarded count of reply bytes in flight. Add raises it, Remove lowers it without
 * going below zero and wakes waiters, and WaitForRoom blocks while the count is at the limit or
 * above.
 */
#include "platform/ReplyBacklog.h"

#include <algorithm>
#include <chrono>

namespace pellion {

void TReplyBacklog::Add(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  waiting_ += bytes;
}

void TReplyBacklog::Remove(size_t bytes) {
  {
    std::lock_guard<std::mutex> lock(lock_);
    // Clamping keeps an unmatched or oversized Remove from wrapping the unsigned count: removing 5
    // from 3 leaves 0.
    waiting_ -= std::min(bytes, waiting_);
  }
  left_.notify_all();
}

bool TReplyBacklog::WaitForRoom(const std::function<bool()>& stop) {
  constexpr auto kStopCheck = std::chrono::milliseconds(100);
  std::unique_lock<std::mutex> lock(lock_);
  while (waiting_ >= kMaxRepliesWaiting) {
    if (stop && stop())
      return false;
    left_.wait_for(lock, kStopCheck);
  }
  return true;
}

size_t TReplyBacklog::Waiting() const {
  std::lock_guard<std::mutex> lock(lock_);
  return waiting_;
}

} // namespace pellion
