#pragma once
// Keeps the largest large buffer given back for the next large one asked for, and lets go of it
// once it has waited kKeepFor without being taken: a run of large messages skips the page faults
// of fresh memory, while one large message does not hold its memory for ever. Buffers may come
// back from any thread.

#include <chrono>
#include <mutex>

#include "platform/ByteBuffer.h"

namespace pellion {

class SpareBuffer {
public:
  using Clock = std::chrono::steady_clock;
  static constexpr std::chrono::seconds kKeepFor{5};

  // The spare, emptied, when it holds `capacity` bytes; otherwise a new buffer of that capacity.
  ByteBuffer Take(size_t capacity);
  // Keeps `buffer` when it is large and larger than the spare; frees it otherwise.
  void GiveBack(ByteBuffer buffer, Clock::time_point now = Clock::now());
  // Frees the spare when it was kept longer than kKeepFor before `now`.
  void ReleaseIfIdle(Clock::time_point now = Clock::now());
  size_t SpareCapacity() const;

private:
  mutable std::mutex mutex_;
  ByteBuffer spare_;
  Clock::time_point keptSince_{};
};

} // namespace pellion
