#include "platform/ConnectionBacklog.h"

#include <algorithm>

namespace pellion {

void TConnectionBacklog::Add(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  waiting_ += bytes;
}

void TConnectionBacklog::Remove(size_t bytes) {
  // Under the lock, not a copy of it: a copy may allocate, and a Remove must not fail.
  std::lock_guard<std::mutex> lock(lock_);
  const bool wasFull = waiting_ >= kMaxConnectionBacklog;
  waiting_ -= std::min(bytes, waiting_);
  if (wasFull && waiting_ < kMaxConnectionBacklog && wake_)
    wake_();
}

bool TConnectionBacklog::Full() const {
  std::lock_guard<std::mutex> lock(lock_);
  return waiting_ >= kMaxConnectionBacklog;
}

size_t TConnectionBacklog::Waiting() const {
  std::lock_guard<std::mutex> lock(lock_);
  return waiting_;
}

void TConnectionBacklog::SetWake(std::function<void()> wake) {
  std::lock_guard<std::mutex> lock(lock_);
  wake_ = std::move(wake);
}

} // namespace pellion
