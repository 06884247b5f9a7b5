#pragma once
// The bound on the replies one device link has on their way to its page: the link's read thread
// waits for room, the connection's report of each reply leaving makes it.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>

#include "platform/InputLimits.h"

namespace pellion {

// What a link has handed to its page and not yet seen leave: the link adds each reply, the
// connection's report of the reply leaving removes it, the read thread waits for room.
class TReplyBacklog {
public:
  void Add(size_t bytes);
  void Remove(size_t bytes);
  // Waits while kMaxRepliesWaiting or more are on their way; false when stop() held first
  // (asked at least every 100 ms).
  bool WaitForRoom(const std::function<bool()>& stop);
  size_t Waiting() const;

private:
  mutable std::mutex lock_;
  std::condition_variable left_;
  size_t waiting_ = 0;
};

} // namespace pellion
