/*
 * Parses client WebSocket frames as bytes arrive. Feed alternates between TakeHeader, which
 * gathers header bytes into header_ until the length form and mask are known, and TakePayload,
 * which unmasks and delivers payload; EndFrame closes each frame. StartFrame checks each finished
 * header against the fragment state in messageOpcode_, so control frames may sit between the
 * fragments of a data message without disturbing it. Every broken rule goes through Fail, which
 * sets error_; Done then stops every loop, so bytes after an error or a close frame are never
 * looked at.
 */
#include "platform/net/FrameReader.h"

#include <algorithm>
#include <cstring>

namespace pellion {

namespace {

constexpr uint8_t kOpContinuation = 0x0;
constexpr uint8_t kOpText = 0x1;
constexpr uint8_t kOpBinary = 0x2;
constexpr uint8_t kOpClose = 0x8;
constexpr uint8_t kOpPing = 0x9;
constexpr uint8_t kOpPong = 0xA;
constexpr uint16_t kProtocolError = 1002;
constexpr uint16_t kInvalidPayload = 1007;
constexpr uint16_t kMessageTooBig = 1009;

bool IsControl(uint8_t opcode) {
  return opcode >= 8;
}

// Accepts 1000 to 1011 except 1004, 1005 and 1006, plus all of 3000 to 4999; any other code in a
// close frame is a protocol error.
bool IsValidCloseCode(uint16_t code) {
  return (code >= 1000 && code <= 1011 && code != 1004 && code != 1005 && code != 1006) ||
         (code >= 3000 && code <= 4999);
}

// XORs the mask into `data`, whose first byte is byte `offset` of the frame's payload.
void Unmask(uint8_t* data, size_t count, const uint8_t mask[4], uint64_t offset) {
  // The mask is repeated twice from phase offset % 4, so the word lines up with data[0]: at offset
  // 6 it holds mask[2], mask[3], mask[0], mask[1], then again.
  uint8_t rotated[8];
  for (size_t i = 0; i < 8; ++i)
    rotated[i] = mask[(offset + i) % 4];
  uint64_t word;
  // Built and applied through memcpy in memory byte order, so neither the alignment of data nor
  // host endianness matters.
  std::memcpy(&word, rotated, 8);
  size_t i = 0;
  for (; i + 8 <= count; i += 8) {
    uint64_t value;
    std::memcpy(&value, data + i, 8);
    value ^= word;
    std::memcpy(data + i, &value, 8);
  }
  // The tail starts at a multiple of 8, so rotated[i % 8] is still mask[(offset + i) % 4].
  for (; i < count; ++i)
    data[i] ^= rotated[i % 8];
}

} // namespace

void FrameReader::Feed(uint8_t* data, size_t count) {
  feedData_ = data;
  feedCount_ = count;
  // feedUsed_ advances through this alias, so UnreadData seen from callbacks raised in EndFrame
  // starts right after the frame just ended.
  size_t& used = feedUsed_;
  used = 0;
  // The second clause runs once more when a header completed on the last byte with a zero payload
  // length, so an empty ping or close frame ends within this Feed instead of waiting for more
  // bytes.
  while (!Done() && (used < count || (inPayload_ && frameOffset_ == frameLength_))) {
    if (!inPayload_) {
      used += TakeHeader(data + used, count - used);
      continue;
    }
    size_t take =
        static_cast<size_t>(std::min<uint64_t>(frameLength_ - frameOffset_, count - used));
    TakePayload(data + used, take);
    used += take;
    // TakePayload may have failed on bad UTF-8; the frame is then not ended and no callback fires.
    if (!Done() && frameOffset_ == frameLength_)
      EndFrame();
  }
  feedData_ = nullptr;
  feedCount_ = feedUsed_ = 0;
}

size_t FrameReader::TakeHeader(const uint8_t* data, size_t count) {
  size_t used = 0;
  while (used < count && !inPayload_ && !Done()) {
    header_[headerHave_++] = data[used++];
    if (headerHave_ < 2)
      continue;
    // Example: a second byte of 0xFE has the mask bit and length code 126, so two length bytes
    // follow and the header is whole at 8 bytes.
    size_t lengthBytes = (header_[1] & 0x7F) == 126 ? 2 : (header_[1] & 0x7F) == 127 ? 8 : 0;
    if (headerHave_ == 2) {
      // What the first two bytes say is checked before waiting for the rest.
      uint8_t opcode = header_[0] & 0x0F;
      bool known = opcode == kOpContinuation || opcode == kOpText || opcode == kOpBinary ||
                   opcode == kOpClose || opcode == kOpPing || opcode == kOpPong;
      // Refused: any reserved bit set, an unknown opcode, a frame without the mask bit, and a
      // control frame that is not final or announces an extended length.
      if ((header_[0] & 0x70) != 0 || !known || (header_[1] & 0x80) == 0 ||
          (IsControl(opcode) && ((header_[0] & 0x80) == 0 || lengthBytes != 0))) {
        Fail(kProtocolError);
        break;
      }
    }
    if (headerHave_ == 2 + lengthBytes + 4)
      StartFrame();
  }
  return used;
}

void FrameReader::StartFrame() {
  opcode_ = header_[0] & 0x0F;
  fin_ = (header_[0] & 0x80) != 0;
  uint64_t length = header_[1] & 0x7F;
  size_t lengthBytes = length == 126 ? 2 : length == 127 ? 8 : 0;
  if (lengthBytes != 0) {
    length = 0;
    // Extended lengths are big-endian.
    for (size_t i = 0; i < lengthBytes; ++i)
      length = (length << 8) | header_[2 + i];
  }
  std::memcpy(mask_, header_ + 2 + lengthBytes, 4);
  headerHave_ = 0;
  // The shortest length form only; 64-bit lengths have the top bit clear.
  bool shortest = lengthBytes == 0 || (lengthBytes == 2 ? length >= 126 : length >= 65536);
  // Example: a length of 100 sent in the 2-byte form fails here.
  if (!shortest || (length >> 63) != 0) {
    Fail(kProtocolError);
    return;
  }
  if (IsControl(opcode_)) {
    if (length > kMaxControlPayload) {
      Fail(kProtocolError);
      return;
    }
    // control_ is kept apart from text_, so a ping between fragments leaves the message being
    // assembled intact.
    control_.clear();
  } else if (opcode_ == kOpContinuation) {
    if (messageOpcode_ == 0) {
      Fail(kProtocolError);
      return;
    }
  } else {
    if (messageOpcode_ != 0) { // a new message inside a fragmented one
      Fail(kProtocolError);
      return;
    }
    messageOpcode_ = opcode_;
    messageLength_ = 0;
    messageStarted_ = false;
    text_.clear();
    textCheck_ = Utf8Checker();
  }
  if (!IsControl(opcode_)) {
    // Subtracting keeps the test from overflowing; messageLength_ never exceeds kMaxMessageSize
    // because every addition passed this test.
    if (length > kMaxMessageSize - messageLength_) {
      Fail(kMessageTooBig);
      return;
    }
    if (OnDataFrame && !OnDataFrame(length)) {
      Fail(kMessageTooBig);
      return;
    }
    messageLength_ += length;
  }
  // A text arrives in pieces of a TLS record: room for its frame at once instead of growing (and
  // copying) it piece by piece. The length is the peer's word: all of it once its memory is
  // accounted for, else only up to a bound.
  if (messageOpcode_ == kOpText && !IsControl(opcode_))
    text_.reserve(static_cast<size_t>(
        OnDataFrame ? messageLength_ : std::min<uint64_t>(messageLength_, kMaxTextReserve)));
  frameLength_ = length;
  frameOffset_ = 0;
  inPayload_ = true;
}

void FrameReader::TakePayload(uint8_t* data, size_t count) {
  if (count == 0)
    return;
  // frameOffset_ before this piece sets the mask phase, so a payload split over several Feeds
  // unmasks as one.
  Unmask(data, count, mask_, frameOffset_);
  frameOffset_ += count;
  if (IsControl(opcode_)) {
    control_.append(reinterpret_cast<const char*>(data), count);
  } else if (messageOpcode_ == kOpText) {
    // The checker keeps its state between calls, so a character split across pieces or frames
    // passes; its end is checked in EndFrame.
    if (!textCheck_.Feed(data, count)) {
      Fail(kInvalidPayload);
      return;
    }
    text_.append(reinterpret_cast<const char*>(data), count);
  } else if (OnBinaryPiece) {
    // Only the first piece carries a hint, and it is the first frame's length, not the whole
    // message's.
    uint64_t hint = messageStarted_ ? 0 : frameLength_;
    messageStarted_ = true;
    OnBinaryPiece(data, count, false, hint);
  }
}

void FrameReader::EndFrame() {
  inPayload_ = false;
  if (IsControl(opcode_)) {
    EndControlFrame();
    return;
  }
  // A non-final data frame leaves messageOpcode_ set, so only a continuation or a control frame
  // may follow.
  if (!fin_)
    return;
  uint8_t opcode = messageOpcode_;
  // Reset before the callbacks, so a callback sees the reader between messages.
  messageOpcode_ = 0;
  messageStarted_ = false;
  if (opcode == kOpText) {
    if (!textCheck_.Complete()) {
      Fail(kInvalidPayload);
      return;
    }
    std::string text;
    // The swap hands the reserved buffer over without copying and leaves text_ empty for the next
    // message.
    text.swap(text_);
    if (OnText)
      OnText(std::move(text));
  } else if (OnBinaryPiece) {
    OnBinaryPiece(nullptr, 0, true, 0);
  }
}

void FrameReader::EndControlFrame() {
  const auto* payload = reinterpret_cast<const uint8_t*>(control_.data());
  if (opcode_ == kOpPing) {
    if (OnPing)
      OnPing(payload, control_.size());
    return;
  }
  if (opcode_ != kOpClose)
    return; // pong: nothing to do
  // A status code is two bytes: a lone byte is no close but a broken frame (RFC 6455 5.5.1).
  if (control_.size() == 1) {
    Fail(kProtocolError);
    return;
  }
  // An empty close payload reports kNoStatus and an empty reason.
  uint16_t code = kNoStatus;
  std::string reason;
  if (control_.size() >= 2) {
    code = static_cast<uint16_t>((payload[0] << 8) | payload[1]);
    if (!IsValidCloseCode(code)) {
      Fail(kProtocolError);
      return;
    }
    Utf8Checker reasonCheck;
    if (!reasonCheck.Feed(payload + 2, control_.size() - 2) || !reasonCheck.Complete()) {
      Fail(kInvalidPayload);
      return;
    }
    reason = control_.substr(2);
  }
  // Makes Done true, so Feed stops and ignores every byte after the close frame.
  closeReceived_ = true;
  if (OnClose)
    OnClose(code, reason);
}

} // namespace pellion
