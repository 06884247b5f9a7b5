#pragma once
// An owned, growable run of bytes. From kHugePagesFrom bytes of capacity its memory is mapped on
// its own, aligned to the huge page size and advised for huge pages: filling fresh memory then
// costs one page fault per 2 MiB instead of one per 4 KiB where the kernel offers them (nothing
// changes where it does not), and freeing it gives it back to the system at once.

#include <cstddef>
#include <cstdint>

namespace pellion {

class ByteBuffer {
public:
  static constexpr size_t kHugePagesFrom = size_t(1) << 20;

  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  uint8_t* Data() { return data_; }
  const uint8_t* Data() const { return data_; }
  size_t Size() const { return size_; }
  size_t Capacity() const { return capacity_; }
  const uint8_t* begin() const { return data_; }
  const uint8_t* end() const { return data_ + size_; }

  // Room for `capacity` bytes without moving; never shrinks. Throws std::bad_alloc.
  void Reserve(size_t capacity);
  void Append(const void* data, size_t count);
  // New bytes are zero.
  void Resize(size_t size);
  // Size 0; the memory stays for the next bytes.
  void Clear() { size_ = 0; }

private:
  void Release();

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t capacity_ = 0; // of a mapping: its whole length
};

} // namespace pellion
