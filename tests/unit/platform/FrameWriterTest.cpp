/*
 * Checks the bytes frame::WriteHeader writes at each boundary of the length encoding. Up to 125
 * fits in the 7-bit field, 126 to 65535 use the marker 126 plus two bytes, and 65536 and above use
 * 127 plus eight bytes. The first byte carries the final bit and the opcode.
 */
#include "platform/net/FrameWriter.h"

#include <gtest/gtest.h>

#include <string>

using namespace pellion;

TEST(FrameWriter, HeadersAtTheLengthBoundaries) {
  struct Case {
    uint8_t opcode;
    bool final;
    uint64_t size;
    std::string header;
  } cases[] = {
      {frame::kText, true, 0, std::string("\x81\x00", 2)},
      {frame::kBinary, true, 125, "\x82\x7d"},
      {frame::kBinary, false, 126, std::string("\x02\x7e\x00\x7e", 4)},
      {frame::kContinuation, true, 65535, std::string("\x80\x7e\xff\xff", 4)},
      {frame::kContinuation, false, 65536, std::string("\x00\x7f\0\0\0\0\0\x01\0\0", 10)},
      {frame::kBinary, true, 0x0102030405060708, "\x82\x7f\x01\x02\x03\x04\x05\x06\x07\x08"},
  };
  for (const Case& c : cases) {
    uint8_t out[frame::kMaxHeaderSize];
    size_t size = frame::WriteHeader(out, c.opcode, c.final, c.size);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(out), size), c.header) << c.size;
  }
}
