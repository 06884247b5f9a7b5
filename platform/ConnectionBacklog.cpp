#include "platform/ConnectionBacklog.h"

#include <algorithm>

#include "platform/MemoryBudget.h"
#include "platform/WriteWait.h"

namespace pellion {

void TConnectionBacklog::Add(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  waiting_ += bytes;
}

void TConnectionBacklog::Remove(size_t bytes) {
  {
    // Under the lock, not a copy of it: a copy may allocate, and a Remove must not fail.
    std::lock_guard<std::mutex> lock(lock_);
    const bool wasFull = waiting_ >= kMaxConnectionBacklog;
    waiting_ -= std::min(bytes, waiting_);
    if (wasFull && waiting_ < kMaxConnectionBacklog && wake_)
      wake_();
  }
  left_.notify_all();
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

bool TConnectionBacklog::TakeRoomLocked(size_t bytes) {
  if (ended_ || (waiting_ != 0 && waiting_ + bytes > kMaxLinkRepliesWaiting) ||
      !TMemoryBudget::Agent().TryCharge(bytes))
    return false;
  waiting_ += bytes;
  return true;
}

bool TConnectionBacklog::TakeLinkRoom(size_t bytes, const std::function<bool()>& stop) {
  std::unique_lock<std::mutex> lock(lock_);
  for (;;) {
    if (TakeRoomLocked(bytes))
      return true;
    if (ended_)
      return false;
    lock.unlock();
    if (stop && stop())
      return false;
    lock.lock();
    // Woken by the page taking replies; the budget's releases are looked for at every check.
    left_.wait_for(lock, kWriteCheck);
  }
}

bool TConnectionBacklog::TryTakeLinkRoom(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  return TakeRoomLocked(bytes);
}

void TConnectionBacklog::GiveLinkRoom(size_t bytes) {
  if (bytes == 0)
    return;
  TMemoryBudget::Agent().Release(bytes);
  Remove(bytes);
}

void TConnectionBacklog::WakeLinkReaders() {
  // A reader between its look at `stop` and its wait sees it at its next check.
  left_.notify_all();
}

void TConnectionBacklog::End() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    ended_ = true;
  }
  left_.notify_all();
}

bool TConnectionBacklog::AddWrites(size_t bytes) {
  std::lock_guard<std::mutex> lock(lock_);
  if ((writes_ != 0 && writes_ + bytes > kMaxLinkWritesWaiting) ||
      !TMemoryBudget::Agent().TryCharge(bytes))
    return false;
  writes_ += bytes;
  return true;
}

void TConnectionBacklog::RemoveWrites(size_t bytes) {
  TMemoryBudget::Agent().Release(bytes);
  std::lock_guard<std::mutex> lock(lock_);
  writes_ -= std::min(bytes, writes_);
}

size_t TConnectionBacklog::Writes() const {
  std::lock_guard<std::mutex> lock(lock_);
  return writes_;
}

} // namespace pellion
