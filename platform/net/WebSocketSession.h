#pragma once
// The server end of a WebSocket over a byte channel. Receiving is our own FrameReader fed by
// large channel reads: binary messages arrive as pieces (the receiver decides where they go),
// text messages whole. Data messages leave in the order queued as our own frames (a streamed one
// in large frames); the control frames (answers to pings and closes, our close) go through wslay,
// between data frames.

#include <wslay/wslay.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/InputLimits.h"
#include "platform/net/ByteChannel.h"
#include "platform/net/FrameReader.h"
#include "platform/net/FrameWriter.h"
#include "platform/net/MessageSource.h"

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
  // Run each time a send waits because the channel takes no more for now (the peer does not
  // read): what is sent from a source is read no further meanwhile.
  std::function<void()> OnSendWaits;

  // Asked before each read of the channel: true stops reading (the receiver has taken on all it
  // may). What the channel holds meanwhile stays there, so TCP holds the peer back.
  std::function<bool()> HoldReading;
  // Asked at the header of each data frame with its payload length: false refuses the message
  // with close 1009 (FrameReader::OnDataFrame).
  std::function<bool(uint64_t payloadLength)> OnDataFrame;

  // What the answers owed to the peer's control frames (pongs, the close answer) hold until
  // they are written: a peer that sends pings and reads nothing makes this grow.
  size_t ControlOwed() const;
  // Roughly what one queued control frame costs beyond its payload.
  static constexpr size_t kOwedControlCost = 80;

  // Reads and handles everything the channel has now, up to a hold. False when the connection is
  // over (peer gone, protocol error, or the closing handshake done).
  bool ProcessIncoming();
  // The last ProcessIncoming stopped for HoldReading: the channel may hold bytes already (a TLS
  // record read ahead) that no wait for the socket would announce, so call it again once the
  // hold ends.
  bool ReadingHeld() const { return readingHeld_; }

  // Queue one message (or the close frame) and send all queued frames; false when the session
  // can no longer send. `cancelled` ends a wait for room.
  bool SendText(const std::string& text, const std::function<bool()>& cancelled = {});
  bool SendBinary(const uint8_t* data, size_t count, const std::function<bool()>& cancelled = {});
  // Queue one message for the next Flush (the session keeps a copy, or takes the text); false
  // when the session can no longer send. Small frames queued together leave in one write of the
  // channel.
  bool QueueText(std::string text);
  bool QueueBinary(const uint8_t* data, size_t count);
  // Queue one binary message read from `source` while it is sent, in frames of
  // kStreamedFrameSize, so that no copy of it is held; the session keeps the source until its
  // end has been read.
  bool QueueBinarySource(std::shared_ptr<IMessageSource> source);
  static constexpr size_t kStreamedFrameSize = 256 * 1024;
  // Sends the queued data messages first, then the close frame.
  bool Close(uint16_t statusCode, const std::function<bool()>& cancelled = {});
  // The same with a reason (cut to the 123 bytes a close frame carries).
  bool Close(uint16_t statusCode, const std::string& reason,
             const std::function<bool()>& cancelled);
  // Sends everything queued: data messages, answers to pings and closes.
  bool Flush(const std::function<bool()>& cancelled = {});

  // Can still send messages (no close sent, no failure).
  bool Active() const;
  bool CloseSent() const;
  bool CloseReceived() const;
  bool Failed() const { return failed_; }

  // Asked while a message callback runs, whose receiver is busy and reads nothing meanwhile, or
  // before the first ProcessIncoming (the connection is not taken on yet): reads ahead (up to
  // kLookaheadLimit) and tells whether the peer's close frame, a broken frame or the end of the
  // stream is behind that message or at the stream's start. What is read is handled in order
  // later.
  bool CloseArrivedMeanwhile();
  // Asked as CloseArrivedMeanwhile is, and reads ahead as it does: offers each text message
  // behind the running one to `match`, each once per message callback; true once one matches.
  bool TextArrivedMeanwhile(const std::function<bool(const std::string& text)>& match);

private:
  static ssize_t RecvEntry(wslay_event_context_ptr, uint8_t* buffer, size_t length, int,
                           void* self);
  static ssize_t SendEntry(wslay_event_context_ptr, const uint8_t* data, size_t length, int,
                           void* self);
  // A channel step as wslay's callbacks report it.
  ssize_t ToWslay(wslay_event_context_ptr context, IoStatus status, size_t done);
  bool Queue(uint8_t opcode, const uint8_t* data, size_t count);
  // Queues our close (or the answer to the peer's) with wslay; no data message is queued after.
  void QueueClose(uint16_t statusCode, const uint8_t* reason, size_t count);
  // Writes queued data frames until they are out, the channel would block, or wslay has a
  // control frame to send (then at the end of a frame).
  IoStatus WriteDataFrames();
  // Runs a message callback; a lookahead it made is forgotten afterwards.
  template <typename Callback> void RunMessageCallback(Callback callback);
  // Reads until the channel would block or the frame stream ends; false when the peer is gone.
  bool ReadAvailable();
  // The lookahead of CloseArrivedMeanwhile, its scout keeping the texts it finds when asked to;
  // false when no lookahead may be made now.
  bool ReadAhead(bool keepTexts);
  void ForgetLookahead();
  // Writes the gathered bytes until they are out or the channel would block.
  IoStatus WriteGathered();

  ByteChannel& channel_;
  wslay_event_context_ptr context_ = nullptr;
  std::vector<uint8_t> initial_;
  bool peerGone_ = false;
  // The channel refused bytes during the last send: only then is there something to wait for.
  bool wouldBlock_ = false;
  // Small frame pieces (headers, short messages) gathered for one write: each write of a TLS
  // channel is a record of its own and a system call.
  std::vector<uint8_t> gathered_;
  size_t gatheredSent_ = 0;
  bool failed_ = false;

  FrameReader reader_;
  bool inMessageCallback_ = false;
  bool readStarted_ = false; // ProcessIncoming has read: only a message callback may look ahead
  bool readingHeld_ = false;
  // Bytes read ahead during a message callback, not yet given to reader_; scout_ parses copies
  // of them (and of reader_'s unread rest) to find a close frame, or texts a handler waits for.
  std::vector<uint8_t> heldBack_;
  std::unique_ptr<FrameReader> scout_;
  // The scout's texts not yet offered to a match; kept (scout_->OnText set) only once a match
  // was asked for.
  std::vector<std::string> textsAhead_;
  // One channel read fills this: a large message takes few reads.
  std::vector<uint8_t> readBuffer_;
  // A queued data message: one whole frame (Frame, or Frame's header before Text, a text taken
  // as it is), or the frames of a source built one at a time.
  struct TOutgoing {
    std::vector<uint8_t> Frame;
    std::unique_ptr<StreamedFrames> Streamed;
    size_t Sent = 0; // of the current frame
    std::string Text;
    size_t Size() const;
    // The bytes from Sent on that lie in one piece; their count into `count`.
    const uint8_t* Unsent(size_t& count) const;
  };
  std::deque<TOutgoing> outgoing_;
  bool closeQueued_ = false;
};

} // namespace pellion
