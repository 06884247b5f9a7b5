#pragma once
// The sending side of a server WebSocket's data frames, without I/O: the header of an unmasked
// frame, and a message read from its source as frames of a given payload size, each built in one
// buffer (header right before its payload) so that it leaves in one write. Control frames are
// not made here.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "platform/net/MessageSource.h"

namespace pellion {

namespace frame {
constexpr uint8_t kContinuation = 0x0;
constexpr uint8_t kText = 0x1;
constexpr uint8_t kBinary = 0x2;
constexpr size_t kMaxHeaderSize = 10;

// Writes the header of a frame into `out` (room for kMaxHeaderSize) and returns its size.
size_t WriteHeader(uint8_t* out, uint8_t opcode, bool final, uint64_t payloadSize);

// One whole frame: header and payload.
std::vector<uint8_t> WholeFrame(uint8_t opcode, const uint8_t* payload, size_t count);
} // namespace frame

// A message from a source, as its frames: the first of the message's opcode, the rest
// continuations, the last final. Each frame's payload is as large as the source allows up to
// `payloadSize` (only the last is smaller).
class StreamedFrames {
public:
  StreamedFrames(uint8_t opcode, std::shared_ptr<IMessageSource> source, size_t payloadSize);

  // Builds the next frame; false when the source fails (the message cannot be finished). Not
  // called after the final frame.
  bool Next();
  const uint8_t* Data() const { return buffer_.data() + start_; }
  size_t Size() const { return buffer_.size() - start_; }
  // The frame built last was the message's final one.
  bool Ended() const { return ended_; }

private:
  uint8_t opcode_;
  std::shared_ptr<IMessageSource> source_;
  size_t payloadSize_;
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool ended_ = false;
};

} // namespace pellion
