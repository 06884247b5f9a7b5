#pragma once
// The receiving side of a server WebSocket: parses the client's frames as bytes arrive (any
// split), unmasks payload a word at a time in place, hands binary messages on in pieces and text
// messages whole, and reports the control frames the session answers. A broken rule ends the
// stream with the close code to send.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/InputLimits.h"
#include "platform/Text.h"

namespace pellion {

class FrameReader {
public:
  static constexpr uint16_t kNoStatus = 1005;

  // A complete text message.
  std::function<void(std::string text)> OnText;
  // A piece of a binary message; `messageSizeHint` is the payload length of the frame that
  // brings the first piece (0 later); `final` (no data) ends the message.
  std::function<void(const uint8_t* data, size_t count, bool final, uint64_t messageSizeHint)>
      OnBinaryPiece;
  std::function<void(const uint8_t* payload, size_t count)> OnPing;
  // The peer's close frame: its status code (kNoStatus when it carried none) and reason.
  std::function<void(uint16_t statusCode, const std::string& reason)> OnClose;
  // Asked at the header of each data frame with its payload length, before any of it is taken:
  // false refuses the message (close 1009), so that its memory is accounted for before it is
  // held. Once it said yes, a text's frame is given all its room at once.
  std::function<bool(uint64_t payloadLength)> OnDataFrame;

  // Consumes the next bytes of the stream (payload is unmasked in place). Ignores everything
  // after a close frame or a protocol error.
  void Feed(uint8_t* data, size_t count);

  // The close code for the rule the peer broke; 0 while none.
  uint16_t ErrorCode() const { return error_; }
  bool CloseReceived() const { return closeReceived_; }
  bool Done() const { return error_ != 0 || closeReceived_; }
  // During a message callback: the bytes of the current Feed behind that message, still masked
  // (the next frames as the peer sent them).
  const uint8_t* UnreadData() const { return feedData_ + feedUsed_; }
  size_t UnreadCount() const { return feedCount_ - feedUsed_; }

private:
  // Bytes of the header taken from `data`; starts the frame once the header is whole.
  size_t TakeHeader(const uint8_t* data, size_t count);
  void StartFrame();
  void TakePayload(uint8_t* data, size_t count);
  void EndFrame();
  void EndControlFrame();
  void Fail(uint16_t code) { error_ = code; }

  // The Feed in progress.
  const uint8_t* feedData_ = nullptr;
  size_t feedCount_ = 0;
  size_t feedUsed_ = 0;

  uint8_t header_[14] = {};
  size_t headerHave_ = 0;
  bool inPayload_ = false;

  // The frame being received.
  uint8_t opcode_ = 0;
  bool fin_ = false;
  uint8_t mask_[4] = {};
  uint64_t frameLength_ = 0;
  uint64_t frameOffset_ = 0;
  std::string control_;

  // The data message being received: opcode of its first frame, 0 between messages.
  uint8_t messageOpcode_ = 0;
  uint64_t messageLength_ = 0;
  bool messageStarted_ = false;
  std::string text_;
  Utf8Checker textCheck_;

  uint16_t error_ = 0;
  bool closeReceived_ = false;
};

} // namespace pellion
