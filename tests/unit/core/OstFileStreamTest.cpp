/*
 * Tests the read-only window stream, which presents the bytes from start up to but not including
 * end of an inner stream as a stream of its own. Window position p is inner position start plus p,
 * and moving the window moves the inner stream's position, so a window, its inner stream and
 * nested windows share one cursor. A start and end of 0 select the whole inner stream, and a
 * window built from a shared pointer keeps that stream alive.
 */
#include <gtest/gtest.h>

#include <numeric>

#include "core/OstFileStream.h"

using namespace pellion;

namespace {

// A stream of `size` bytes whose byte i has the value i.
std::shared_ptr<TMemoryStream> CountingStream(size_t size) {
  std::vector<uint8_t> bytes(size);
  std::iota(bytes.begin(), bytes.end(), 0);
  return std::make_shared<TMemoryStream>(std::move(bytes));
}

// Both ends are inclusive, so Range(4, 19) has 16 bytes; the counter is an int so that a last
// value of 255 still ends the loop.
std::vector<uint8_t> Range(uint8_t first, uint8_t last) {
  std::vector<uint8_t> bytes;
  for (int b = first; b <= last; ++b)
    bytes.push_back(static_cast<uint8_t>(b));
  return bytes;
}

std::vector<uint8_t> Contents(const TMemoryStream& stream) {
  return {stream.Bytes().begin(), stream.Bytes().end()};
}

// Reads chunk-sized pieces until Read returns 0, appending only the n bytes each call delivered.
std::vector<uint8_t> ReadUntilEmpty(TStream& stream, int32_t chunk) {
  std::vector<uint8_t> all, buffer(static_cast<size_t>(chunk));
  while (int32_t n = stream.Read(buffer.data(), chunk))
    all.insert(all.end(), buffer.begin(), buffer.begin() + n);
  return all;
}

} // namespace

TEST(OstFileStream, WindowReadsOnlyItsRange) {
  auto inner = CountingStream(30);
  TOstFileStream window(*inner, 4, 20);
  // Size is end minus start: 20 - 4 = 16.
  EXPECT_EQ(window.GetSize(), 16);
  window.SetPosition(0);
  // Window position 0 maps to inner position 4.
  EXPECT_EQ(inner->GetPosition(), 4);
  uint8_t buffer[100];
  // A 100-byte request is capped at the 16 bytes left in the window, and the next read delivers
  // nothing.
  ASSERT_EQ(window.Read(buffer, 100), 16);
  EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 16), Range(4, 19));
  EXPECT_EQ(window.Read(buffer, 100), 0);
}

TEST(OstFileStream, SeekOrigins) {
  auto inner = CountingStream(30);
  TOstFileStream window(*inner, 4, 20);
  struct Case {
    int64_t setFirst;
    int64_t offset;
    SeekOrigin origin;
    // Expected window and inner positions, the inner one always being the window one plus 4; for
    // example setFirst 5, offset -2 from End gives 16 - 2 = 14 and inner 18.
    int64_t windowPosition, innerPosition;
  } cases[] = {{0, 0, SeekOrigin::End, 16, 20},        {0, 10, SeekOrigin::Beginning, 10, 14},
               {5, 3, SeekOrigin::Current, 8, 12},     {5, -2, SeekOrigin::End, 14, 18},
               {0, 20, SeekOrigin::Beginning, 20, 24}, // not clamped
               {3, -5, SeekOrigin::Current, -2, 2}};
  // Negative results pass through as well: 3 - 5 gives window -2 and inner 2.
  for (const auto& c : cases) {
    window.SetPosition(c.setFirst);
    EXPECT_EQ(window.Seek(c.offset, c.origin), c.windowPosition) << c.offset;
    EXPECT_EQ(inner->GetPosition(), c.innerPosition) << c.offset;
    EXPECT_EQ(window.GetPosition(), c.windowPosition) << c.offset;
  }
  // Past the end nothing is delivered.
  window.SetPosition(17);
  uint8_t byte;
  EXPECT_EQ(window.Read(&byte, 1), 0);
}

TEST(OstFileStream, WholeStreamWindowBehavesAsItsInnerStream) {
  auto inner = CountingStream(30);
  // Start and end both 0 select the whole inner stream, so the size is 30.
  TOstFileStream window(*inner, 0, 0);
  EXPECT_EQ(window.GetSize(), 30);
  EXPECT_EQ(window.Seek(-4, SeekOrigin::End), 26);
  EXPECT_EQ(inner->GetPosition(), 26);
  uint8_t buffer[10];
  // From position 26 only 4 of the 30 bytes remain.
  EXPECT_EQ(window.Read(buffer, 10), 4);
  window.SetPosition(0);
  EXPECT_EQ(ReadUntilEmpty(window, 7), Range(0, 29));
}

TEST(OstFileStream, NestedWindowsShareOnePosition) {
  auto inner = CountingStream(30);
  auto outer = std::make_shared<TOstFileStream>(inner, 4, 20);
  TOstFileStream nested(outer, 2, 6);
  EXPECT_EQ(nested.GetSize(), 4);
  nested.SetPosition(0);
  // Offsets add through the layers: outer starts at 4 and nested at 2 within it, so the inner
  // stream sits at 6 while outer reports 2.
  EXPECT_EQ(inner->GetPosition(), 6);
  EXPECT_EQ(outer->GetPosition(), 2);
  EXPECT_EQ(ReadUntilEmpty(nested, 100), Range(6, 9));
}

TEST(OstFileStream, CopiesAndChunkedReadsGiveExactlyTheWindow) {
  auto inner = CountingStream(200);
  // 3 and 64 do not divide the 133-byte window and 1000 exceeds it, so a final short read and the
  // stop at the window end are both exercised.
  for (int32_t chunk : {1, 3, 64, 1000}) {
    TOstFileStream window(*inner, 17, 150);
    window.SetPosition(0);
    EXPECT_EQ(ReadUntilEmpty(window, chunk), Range(17, 149)) << chunk;
  }
  TOstFileStream window(*inner, 17, 150);
  TMemoryStream copy;
  window.SetPosition(0);
  // 150 - 17 = 133 bytes are copied.
  EXPECT_EQ(copy.CopyFrom(window, window.GetSize()), 133);
  EXPECT_EQ(Contents(copy), Range(17, 149));
  // Copying "everything" (count 0) starts at the window's own position 0.
  TMemoryStream all;
  window.SetPosition(50);
  EXPECT_EQ(all.CopyFrom(window, 0), 133);
  EXPECT_EQ(Contents(all), Range(17, 149));
}

TEST(OstFileStream, IsReadOnlyAndLeavesItsInnerStreamAlone) {
  auto inner = CountingStream(30);
  {
    TOstFileStream window(*inner, 4, 20);
    uint8_t byte = 1;
    // Write and SetSize both throw EStreamError, and the size check after the block shows the
    // inner stream kept its 30 bytes.
    EXPECT_THROW(window.Write(&byte, 1), EStreamError);
    EXPECT_THROW(window.SetSize(3), EStreamError);
  }
  EXPECT_EQ(inner->GetSize(), 30);
  // A window that holds its inner stream keeps it alive.
  std::weak_ptr<TMemoryStream> watch = inner;
  // Moving the last shared pointer into the window makes it the sole owner, so resetting the
  // window frees the inner stream.
  auto window = std::make_unique<TOstFileStream>(std::move(inner), 0, 10);
  EXPECT_FALSE(watch.expired());
  window.reset();
  EXPECT_TRUE(watch.expired());
}
