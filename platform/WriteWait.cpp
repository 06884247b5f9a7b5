/*
 * Pushes a buffer through a non-blocking write function, polling the descriptor for writability
 * between attempts. A write that takes bytes advances the buffer, EINTR retries, and any other
 * error but EAGAIN returns its errno. A write that took nothing checks cancellation and the stall
 * limit, runs Meanwhile, then polls for at most kWriteCheck.
 */
#include "platform/WriteWait.h"

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace pellion {

int WriteWaiting(int fd, const char* data, size_t size,
                 const std::function<ssize_t(const char* data, size_t size)>& write,
                 const TWriteWait& wait) {
  using Clock = std::chrono::steady_clock;
  auto lastProgress = Clock::now();
  // Asking Cancelled may cost (a look ahead into the page's connection): a write that the
  // device takes at once never asks.
  auto lastCheck = lastProgress;
  auto cancelled = [&](Clock::time_point now) {
    lastCheck = now;
    return wait.Cancelled && wait.Cancelled();
  };
  while (size > 0) {
    ssize_t written = write(data, size);
    if (written > 0) {
      data += written;
      size -= static_cast<size_t>(written);
      lastProgress = Clock::now();
      // While bytes keep flowing, Cancelled is asked at most once per kWriteCheck.
      if (lastProgress - lastCheck >= kWriteCheck && cancelled(lastProgress))
        return ECANCELED;
      continue;
    }
    if (written < 0 && errno == EINTR)
      continue;
    if (written < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
      return errno;
    auto now = Clock::now();
    if (cancelled(now))
      return ECANCELED;
    if (wait.StallLimit) {
      auto stallFrom = lastProgress;
      if (wait.SendingUntil)
        stallFrom = std::max(stallFrom, wait.SendingUntil());
      // Example: with StallLimit 5 s, the last byte written at 0 s and SendingUntil answering 3 s,
      // the write times out only at 8 s.
      if (now - stallFrom >= *wait.StallLimit)
        return ETIMEDOUT;
    }
    if (wait.Meanwhile)
      wait.Meanwhile();
    pollfd waiter{fd, POLLOUT, 0};
    poll(&waiter, 1, static_cast<int>(kWriteCheck.count()));
  }
  return 0;
}

int SendWaiting(int socket, const char* data, size_t size, const TWriteWait& wait) {
  return WriteWaiting(
      socket, data, size,
      [socket](const char* bytes, size_t count) {
        return send(socket, bytes, count, MSG_NOSIGNAL | MSG_DONTWAIT);
      },
      wait);
}

} // namespace pellion
