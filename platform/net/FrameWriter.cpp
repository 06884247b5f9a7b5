/*
 * Builds unmasked server frames: WriteHeader picks the shortest length form, WholeFrame copies
 * header and payload into one vector, and each StreamedFrames::Next call reads up to payloadSize_
 * bytes from the source and writes the header just before them in the same buffer.
 */
#include "platform/net/FrameWriter.h"

#include <cstring>

namespace pellion {

namespace frame {

size_t WriteHeader(uint8_t* out, uint8_t opcode, bool final, uint64_t payloadSize) {
  out[0] = static_cast<uint8_t>((final ? 0x80 : 0) | opcode);
  // Example: a final text frame of 300 bytes takes the 2-byte form: 0x81, 126, 0x01, 0x2C, a
  // 4-byte header.
  if (payloadSize < 126) {
    out[1] = static_cast<uint8_t>(payloadSize);
    return 2;
  }
  if (payloadSize < 65536) {
    out[1] = 126;
    out[2] = static_cast<uint8_t>(payloadSize >> 8);
    out[3] = static_cast<uint8_t>(payloadSize);
    return 4;
  }
  out[1] = 127;
  for (int i = 0; i < 8; ++i)
    out[2 + i] = static_cast<uint8_t>(payloadSize >> (56 - 8 * i));
  return 10;
}

std::vector<uint8_t> WholeFrame(uint8_t opcode, const uint8_t* payload, size_t count) {
  uint8_t header[kMaxHeaderSize];
  size_t headerSize = WriteHeader(header, opcode, true, count);
  std::vector<uint8_t> bytes(headerSize + count);
  std::memcpy(bytes.data(), header, headerSize);
  if (count > 0)
    std::memcpy(bytes.data() + headerSize, payload, count);
  return bytes;
}

} // namespace frame

StreamedFrames::StreamedFrames(uint8_t opcode, std::shared_ptr<IMessageSource> source,
                               size_t payloadSize)
    : opcode_(opcode), source_(std::move(source)), payloadSize_(payloadSize) {}

bool StreamedFrames::Next() {
  // The payload goes behind room for the longest header; the header is put right before it.
  buffer_.resize(frame::kMaxHeaderSize + payloadSize_);
  size_t have = 0;
  bool end = false;
  while (have < payloadSize_ && !end) {
    ssize_t count = -1;
    try {
      count =
          source_->Read(buffer_.data() + frame::kMaxHeaderSize + have, payloadSize_ - have, end);
    } catch (...) {
      count = -1;
    }
    // A source that throws, fails or returns 0 without end fails the whole message.
    if (count < 0 || (count == 0 && !end))
      return false;
    have += static_cast<size_t>(count);
  }
  buffer_.resize(frame::kMaxHeaderSize + have);
  uint8_t header[frame::kMaxHeaderSize];
  size_t headerSize = frame::WriteHeader(header, opcode_, end, have);
  // The header is right-aligned against the payload, so Data() points at its first byte.
  start_ = frame::kMaxHeaderSize - headerSize;
  std::memcpy(buffer_.data() + start_, header, headerSize);
  // Every frame after the first is a continuation.
  opcode_ = frame::kContinuation;
  ended_ = end;
  if (end)
    source_.reset(); // nothing more is asked of it: it can go
  return true;
}

} // namespace pellion
