#pragma once
// Until when a serial port's line may still be sending what its kernel holds. The writes
// themselves say little about a device that reads steadily: the kernel takes bytes in steps that
// lie seconds apart. Bytes leaving show as the output queue shrinking (TIOCOUTQ) where the
// driver counts it; a pseudo terminal always reports an empty queue, so what was written is also
// counted down at the line's speed. Touched by the port's writer only; no I/O.

#include <chrono>
#include <cstddef>

namespace pellion {

class SerialOutputDrain {
public:
  using Clock = std::chrono::steady_clock;

  // Characters per second at the port's settings.
  void SetSpeed(double charactersPerSecond) { rate_ = charactersPerSecond; }
  // `count` bytes were given to the port at `now`.
  void Written(size_t count, Clock::time_point now);
  // The output queue held `queued` bytes at `now`: fewer than at the look before is progress.
  void Queued(int queued, Clock::time_point now);
  // The last time the queue shrank, or when what was written is out at the line's speed,
  // whichever is later.
  Clock::time_point SendingUntil() const;

private:
  double rate_ = 0;
  // Bytes written that the line cannot have sent by heldAt_.
  double held_ = 0;
  Clock::time_point heldAt_{};
  int queued_ = -1;
  Clock::time_point leftAt_{};
};

} // namespace pellion
