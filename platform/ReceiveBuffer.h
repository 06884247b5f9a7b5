#pragma once
// Bytes a device read thread has received and its reader has not taken yet. The thread appends,
// the reader (on the main thread) takes everything at once; both under the buffer's lock.

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>

namespace pellion {

// The most one receive reads, and the most a link gathers before it hands data over: a steady
// stream is delivered in pieces of this size instead of growing without bound.
inline constexpr int32_t kMaxReceiveBufferSize = 1024 * 1024;

// A page's "receive_buffer_size" within 1..kMaxReceiveBufferSize.
int32_t ClampReceiveBufferSize(int32_t size);

class TReceiveBuffer {
public:
  // Returns the size held afterwards.
  size_t Append(const char* data, size_t count);
  // Everything held; the buffer is empty afterwards.
  std::string Take();
  size_t Size() const;

private:
  mutable std::mutex lock_;
  std::string bytes_;
};

// The most reply text one link may have on its way to the page. A link over it stops reading its
// device (the kernel's flow control holds the peer) until the page has taken its replies.
inline constexpr size_t kMaxRepliesWaiting = 4 * 1024 * 1024;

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
