/*
 * Growable byte storage: below kHugePagesFrom it is realloc'd heap memory, and from there on
 * Reserve copies into a fresh huge-page-aligned mapping. Release tells the two apart by capacity
 * alone, so every capacity below the bound is heap memory and every one at or above it is a
 * mapping. Append and Resize grow by at least half the capacity.
 */
#include "platform/ByteBuffer.h"

#include <sys/mman.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>
#include <utility>

namespace pellion {

namespace {

constexpr size_t kHugePage = size_t(2) << 20;

size_t RoundUp(size_t value, size_t unit) {
  return (value + unit - 1) / unit * unit;
}

// A mapping of `length` bytes (a multiple of kHugePage) starting on a huge page boundary: one
// more huge page is mapped, and the parts before and after the boundary are unmapped again.
uint8_t* MapAligned(size_t length) {
  void* mapped = mmap(nullptr, length + kHugePage, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mapped == MAP_FAILED)
    throw std::bad_alloc();
  auto* start = static_cast<uint8_t*>(mapped);
  // If the mapping starts 0.5 MiB past a boundary, head is 1.5 MiB, and the 0.5 MiB after
  // aligned+length is unmapped too, leaving exactly length bytes.
  auto* aligned = reinterpret_cast<uint8_t*>(RoundUp(reinterpret_cast<uintptr_t>(start), kHugePage));
  size_t head = static_cast<size_t>(aligned - start);
  if (head > 0)
    munmap(start, head);
  if (kHugePage - head > 0)
    munmap(aligned + length, kHugePage - head);
  // Advice only: without transparent huge pages the buffer works on small pages.
  madvise(aligned, length, MADV_HUGEPAGE);
  return aligned;
}

} // namespace

ByteBuffer::~ByteBuffer() {
  Release();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)), size_(std::exchange(other.size_, 0)),
      capacity_(std::exchange(other.capacity_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Release();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    capacity_ = std::exchange(other.capacity_, 0);
  }
  return *this;
}

void ByteBuffer::Release() {
  if (capacity_ >= kHugePagesFrom)
    munmap(data_, capacity_);
  else
    std::free(data_);
  data_ = nullptr;
  size_ = capacity_ = 0;
}

void ByteBuffer::Reserve(size_t capacity) {
  if (capacity <= capacity_)
    return;
  if (capacity > std::numeric_limits<size_t>::max() / 2)
    throw std::bad_alloc();
  if (capacity < kHugePagesFrom) {
    void* grown = std::realloc(data_, capacity);
    if (!grown)
      throw std::bad_alloc();
    data_ = static_cast<uint8_t*>(grown);
    capacity_ = capacity;
    return;
  }
  // Rounded up to whole huge pages: a request for 1.5 MiB maps 2 MiB, and that length becomes the
  // capacity that munmap later gets.
  size_t length = RoundUp(capacity, kHugePage);
  uint8_t* mapped = MapAligned(length);
  if (size_ > 0)
    std::memcpy(mapped, data_, size_);
  // Release clears size_, so it is kept across the call; the old block is freed only after the
  // copy.
  size_t size = size_;
  Release();
  data_ = mapped;
  size_ = size;
  capacity_ = length;
}

void ByteBuffer::Append(const void* data, size_t count) {
  if (count == 0)
    return;
  if (count > capacity_ - size_) {
    // Keeps size_ + count at most half of size_t, the same bound that Reserve checks.
    if (count > std::numeric_limits<size_t>::max() / 2 - size_)
      throw std::bad_alloc();
    // With 800 KiB full, appending 10 bytes reserves 1200 KiB, which crosses kHugePagesFrom and
    // maps 2 MiB.
    Reserve(std::max(size_ + count, capacity_ + capacity_ / 2));
  }
  std::memcpy(data_ + size_, data, count);
  size_ += count;
}

void ByteBuffer::Resize(size_t size) {
  if (size > capacity_)
    Reserve(std::max(size, capacity_ + capacity_ / 2));
  if (size > size_)
    std::memset(data_ + size_, 0, size - size_);
  size_ = size;
}

} // namespace pellion
