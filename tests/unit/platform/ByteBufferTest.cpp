// The byte buffer across its small and huge-page forms, and the spare kept for large messages.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/ByteBuffer.h"
#include "platform/SpareBuffer.h"
#include "platform/Stream.h"

using namespace pellion;

namespace {

constexpr size_t kMiB = size_t(1) << 20;

// The bytes vary with offset and seed, so a shifted or lost block shows up in the comparison.
std::vector<uint8_t> Pattern(size_t size, uint8_t seed) {
  std::vector<uint8_t> bytes(size);
  for (size_t i = 0; i < size; ++i)
    bytes[i] = static_cast<uint8_t>(i * 31 + seed);
  return bytes;
}

// Copies the bytes out so whole buffers can be compared with EXPECT_EQ.
std::vector<uint8_t> Contents(const ByteBuffer& buffer) {
  return {buffer.begin(), buffer.end()};
}

TEST(ByteBuffer, KeepsItsBytesWhileGrowingIntoHugePages) {
  ByteBuffer buffer;
  std::vector<uint8_t> expected;
  // Small appends, then one that moves the bytes into an aligned mapping, then growth there.
  for (size_t piece : {size_t(10), size_t(4096), kMiB, 3 * kMiB + 7}) {
    auto bytes = Pattern(piece, static_cast<uint8_t>(piece));
    buffer.Append(bytes.data(), bytes.size());
    expected.insert(expected.end(), bytes.begin(), bytes.end());
    ASSERT_EQ(Contents(buffer), expected) << piece;
  }
  EXPECT_GE(buffer.Capacity(), buffer.Size());
  // After the megabyte-sized appends the data starts on a 2 MiB boundary.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(buffer.Data()) % (2 * kMiB), 0u);

  buffer.Resize(buffer.Size() + 5000); // new bytes are zero, the old ones stay
  expected.resize(expected.size() + 5000, 0);
  EXPECT_EQ(Contents(buffer), expected);

  // The moved-from buffer is left with zero size and zero capacity. Clear then drops the size but
  // keeps the capacity.
  ByteBuffer moved = std::move(buffer);
  EXPECT_EQ(buffer.Size(), 0u);
  EXPECT_EQ(buffer.Capacity(), 0u);
  EXPECT_EQ(Contents(moved), expected);
  moved.Clear();
  EXPECT_EQ(moved.Size(), 0u);
  EXPECT_GE(moved.Capacity(), expected.size());
}

// Writing at position 2 overwrites the 3 and appends 8 and 7. The write at 7 lies past the 5
// bytes, so bytes 5 and 6 are filled with zeros first. SetSize(3) then cuts the tail.
TEST(ByteBuffer, MemoryStreamWritesOverAppendsAndFillsGapsWithZeros) {
  TMemoryStream stream(std::vector<uint8_t>{1, 2, 3});
  stream.SetPosition(2);
  const uint8_t more[] = {9, 8, 7};
  stream.WriteBuffer(more, 3);
  stream.SetPosition(7);
  stream.WriteBuffer(more, 1);
  EXPECT_EQ(Contents(stream.Bytes()), (std::vector<uint8_t>{1, 2, 9, 8, 7, 0, 0, 9}));
  stream.SetSize(3);
  EXPECT_EQ(Contents(stream.Bytes()), (std::vector<uint8_t>{1, 2, 9}));
}

// Take hands out the kept buffer when its capacity is enough, emptied but at the same address.
// GiveBack keeps only the larger of the kept and the returned buffers.
TEST(SpareBuffer, HandsTheLargestFreedBufferToTheNextLargeMessage) {
  SpareBuffer spare;
  ByteBuffer first = spare.Take(4 * kMiB);
  auto bytes = Pattern(4 * kMiB, 1);
  first.Append(bytes.data(), bytes.size());
  const uint8_t* memory = first.Data();
  spare.GiveBack(std::move(first));

  ByteBuffer smaller = spare.Take(2 * kMiB); // the spare, emptied
  EXPECT_EQ(smaller.Data(), memory);
  EXPECT_EQ(smaller.Size(), 0u);
  EXPECT_EQ(spare.SpareCapacity(), 0u);

  ByteBuffer larger = spare.Take(8 * kMiB); // nothing kept is large enough: fresh memory
  EXPECT_NE(larger.Data(), memory);
  spare.GiveBack(std::move(smaller));
  spare.GiveBack(std::move(larger)); // the larger one replaces the smaller
  EXPECT_GE(spare.SpareCapacity(), 8 * kMiB);

  ByteBuffer small;
  small.Append(bytes.data(), 1000);
  spare.GiveBack(std::move(small)); // small buffers are never kept
  EXPECT_GE(spare.SpareCapacity(), 8 * kMiB);
}

// The time passed to GiveBack stamps when the spare was kept. ReleaseIfIdle frees the spare only
// after kKeepFor has passed, so 100 ms before that it stays, and 100 ms after it is gone.
TEST(SpareBuffer, LetsGoOfTheSpareAfterSecondsWithoutALargeMessage) {
  SpareBuffer spare;
  auto kept = SpareBuffer::Clock::now();
  spare.GiveBack(spare.Take(2 * kMiB), kept);
  spare.ReleaseIfIdle(kept + SpareBuffer::kKeepFor - std::chrono::milliseconds(100));
  EXPECT_GT(spare.SpareCapacity(), 0u);
  spare.ReleaseIfIdle(kept + SpareBuffer::kKeepFor + std::chrono::milliseconds(100));
  EXPECT_EQ(spare.SpareCapacity(), 0u);
}

} // namespace
