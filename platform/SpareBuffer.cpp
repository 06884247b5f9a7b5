#include "platform/SpareBuffer.h"

#include <utility>

namespace pellion {

ByteBuffer SpareBuffer::Take(size_t capacity) {
  ByteBuffer taken;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.Capacity() >= capacity)
      taken = std::move(spare_);
  }
  // A spare too small for this one stays: a smaller message may still want it.
  taken.Clear();
  taken.Reserve(capacity);
  return taken;
}

void SpareBuffer::GiveBack(ByteBuffer buffer, Clock::time_point now) {
  if (buffer.Capacity() < ByteBuffer::kHugePagesFrom)
    return;
  std::lock_guard<std::mutex> lock(mutex_);
  if (buffer.Capacity() <= spare_.Capacity())
    return;
  std::swap(spare_, buffer);
  keptSince_ = now;
  // The smaller one is freed after the lock, on leaving.
}

void SpareBuffer::ReleaseIfIdle(Clock::time_point now) {
  ByteBuffer expired;
  std::lock_guard<std::mutex> lock(mutex_);
  if (spare_.Capacity() > 0 && now - keptSince_ > kKeepFor)
    expired = std::move(spare_);
}

size_t SpareBuffer::SpareCapacity() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return spare_.Capacity();
}

} // namespace pellion
