/*
 * Estimates when serial output is done. Written adds a count to what is held and drains it at
 * rate_ per second since heldAt_, Queued notes when the queue count fell, and SendingUntil takes
 * the later of the two times.
 */
#include "platform/serial/SerialOutputDrain.h"

#include <algorithm>

namespace pellion {

void SerialOutputDrain::Written(size_t count, Clock::time_point now) {
  // For example, 100 held at a rate of 50 per second two seconds ago has drained to 0, and it
  // never goes below 0.
  if (rate_ > 0 && held_ > 0)
    held_ = std::max(0.0, held_ - rate_ * std::chrono::duration<double>(now - heldAt_).count());
  held_ += static_cast<double>(count);
  heldAt_ = now;
}

void SerialOutputDrain::Queued(int queued, Clock::time_point now) {
  if (queued_ >= 0 && queued < queued_)
    leftAt_ = now;
  queued_ = queued;
}

SerialOutputDrain::Clock::time_point SerialOutputDrain::SendingUntil() const {
  if (rate_ <= 0)
    return leftAt_;
  auto drained = heldAt_ + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(held_ / rate_));
  return std::max(leftAt_, drained);
}

} // namespace pellion
