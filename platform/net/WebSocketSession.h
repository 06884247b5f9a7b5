#pragma once
// The server end of a WebSocket over a byte channel, on wslay without its message buffering:
// binary messages arrive as pieces (the receiver decides where they go), text messages are
// gathered here and handed on whole. wslay answers pings and closes by itself.

#include <wslay/wslay.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/net/ByteChannel.h"

namespace pellion {

class WebSocketSession {
public:
  // `initial` holds bytes already read behind the HTTP head: the start of the frame stream.
  WebSocketSession(ByteChannel& channel, std::vector<uint8_t> initial = {});
  ~WebSocketSession();
  WebSocketSession(const WebSocketSession&) = delete;
  WebSocketSession& operator=(const WebSocketSession&) = delete;

  // A complete text message.
  std::function<void(std::string text)> OnText;
  // A piece of a binary message; `messageSizeHint` is the payload length of the frame that
  // starts the message (0 later); `final` marks the last piece.
  std::function<void(const uint8_t* data, size_t count, bool final, uint64_t messageSizeHint)>
      OnBinaryPiece;

  // Reads and handles everything the channel has now. False when the connection is over (peer
  // gone, protocol error, or the closing handshake done).
  bool ProcessIncoming();

  // Queue one message (or the close frame) and send all queued frames; false when the session
  // can no longer send. `cancelled` ends a wait for room.
  bool SendText(const std::string& text, const std::function<bool()>& cancelled = {});
  bool SendBinary(const uint8_t* data, size_t count, const std::function<bool()>& cancelled = {});
  // Queue one message for the next Flush (wslay keeps a copy); false when the session can no
  // longer send. Small frames queued together leave in one write of the channel.
  bool QueueText(const std::string& text);
  bool QueueBinary(const uint8_t* data, size_t count);
  bool Close(uint16_t statusCode, const std::function<bool()>& cancelled = {});
  // Sends what wslay has queued (answers to pings and closes, too).
  bool Flush(const std::function<bool()>& cancelled = {});

  // Can still send messages (no close sent, no failure).
  bool Active() const;
  bool CloseSent() const;
  bool CloseReceived() const;
  bool Failed() const { return failed_; }

private:
  static ssize_t RecvEntry(wslay_event_context_ptr, uint8_t* buffer, size_t length, int,
                           void* self);
  static ssize_t SendEntry(wslay_event_context_ptr, const uint8_t* data, size_t length, int,
                           void* self);
  static void FrameStartEntry(wslay_event_context_ptr,
                              const wslay_event_on_frame_recv_start_arg* arg, void* self);
  static void FrameChunkEntry(wslay_event_context_ptr,
                              const wslay_event_on_frame_recv_chunk_arg* arg, void* self);
  static void FrameEndEntry(wslay_event_context_ptr, void* self);
  static void MessageEntry(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                           void* self);
  // A channel step as wslay's callbacks report it.
  ssize_t ToWslay(wslay_event_context_ptr context, IoStatus status, size_t done);
  bool Queue(uint8_t opcode, const uint8_t* data, size_t count);
  // Writes the gathered bytes until they are out or the channel would block.
  IoStatus WriteGathered();

  ByteChannel& channel_;
  wslay_event_context_ptr context_ = nullptr;
  std::vector<uint8_t> initial_;
  size_t initialOffset_ = 0;
  bool peerGone_ = false;
  // Small frame pieces (headers, short messages) gathered for one write: each write of a TLS
  // channel is a record of its own and a system call.
  std::vector<uint8_t> gathered_;
  size_t gatheredSent_ = 0;
  bool failed_ = false;

  // The frame being received.
  uint8_t frameOpcode_ = 0;
  bool frameFin_ = false;
  uint64_t frameLength_ = 0;
  // The data message being received (opcode of its first frame: continuations report 0).
  uint8_t messageOpcode_ = 0;
  bool messageStarted_ = false;
  std::string text_;
};

} // namespace pellion
