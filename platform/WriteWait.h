#pragma once
// A write to a device that may take its bytes slowly or pause (flow control): how long it waits
// and what runs meanwhile. A slow device is not a failed one: only a stretch without progress
// ends the write.

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>

#include <sys/types.h>

namespace pellion {

struct TWriteWait {
  // Asked once the write waits, and every kWriteCheck while it waits or goes on: the write
  // stops when it holds.
  std::function<bool()> Cancelled;
  // Run at every check while the device takes nothing (the caller's other duties, such as
  // sending the replies that a peer waits for before it reads on).
  std::function<void()> Meanwhile;
  // The longest stretch in which not one byte leaves; none for a device whose pauses are its
  // own flow control.
  std::optional<std::chrono::milliseconds> StallLimit;
  // For a device whose kernel keeps what it was given until its line has sent it (a serial
  // port): asked while the write waits, until when bytes are still leaving. The stretch without
  // progress counts from then when that is later than the last byte written.
  std::function<std::chrono::steady_clock::time_point()> SendingUntil;
};

inline constexpr std::chrono::milliseconds kWriteCheck{20};

// Writes all `size` bytes through `write` (a non-blocking write of `fd`: the count written, or
// -1 with errno) and waits for `fd` to take more as `wait` allows. 0 once every byte is written;
// ECANCELED when Cancelled held, ETIMEDOUT when StallLimit passed without progress, else the
// failed write's errno.
int WriteWaiting(int fd, const char* data, size_t size,
                 const std::function<ssize_t(const char* data, size_t size)>& write,
                 const TWriteWait& wait);

// WriteWaiting through non-blocking sends on a socket, which never raise SIGPIPE.
int SendWaiting(int socket, const char* data, size_t size, const TWriteWait& wait);

} // namespace pellion
