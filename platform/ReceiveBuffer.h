#pragma once
// Bytes a device read thread has received and its reader has not taken yet. The thread appends,
// the reader (on the main thread) takes everything at once; both under the buffer's lock.

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "platform/InputLimits.h"

namespace pellion {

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

} // namespace pellion
