#include "platform/ReceiveBuffer.h"

#include <algorithm>

namespace pellion {

int32_t ClampReceiveBufferSize(int32_t size) {
  return std::clamp<int32_t>(size, 1, kMaxReceiveBufferSize);
}

size_t TReceiveBuffer::Append(const char* data, size_t count) {
  std::lock_guard<std::mutex> lock(lock_);
  bytes_.append(data, count);
  return bytes_.size();
}

std::string TReceiveBuffer::Take() {
  std::string taken;
  std::lock_guard<std::mutex> lock(lock_);
  taken.swap(bytes_);
  // A stream that filled the buffer once will again: one allocation instead of growing anew.
  bytes_.reserve(std::min<size_t>(taken.capacity(), kMaxReceiveBufferSize + 64 * 1024));
  return taken;
}

size_t TReceiveBuffer::Size() const {
  std::lock_guard<std::mutex> lock(lock_);
  return bytes_.size();
}

} // namespace pellion
