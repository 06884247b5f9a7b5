#include "platform/net/WebSocketSession.h"

#include <cstring>
#include <stdexcept>

namespace pellion {

namespace {
constexpr uint8_t kOpContinuation = WSLAY_CONTINUATION_FRAME;
constexpr uint8_t kOpText = WSLAY_TEXT_FRAME;
constexpr uint8_t kOpBinary = WSLAY_BINARY_FRAME;
bool IsControl(uint8_t opcode) {
  return opcode >= 8;
}
// Pieces up to this size are gathered; larger ones go straight from wslay's buffer.
constexpr size_t kGatherLimit = 16384;
} // namespace

WebSocketSession::WebSocketSession(ByteChannel& channel, std::vector<uint8_t> initial)
    : channel_(channel), initial_(std::move(initial)) {
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = &RecvEntry;
  callbacks.send_callback = &SendEntry;
  callbacks.on_frame_recv_start_callback = &FrameStartEntry;
  callbacks.on_frame_recv_chunk_callback = &FrameChunkEntry;
  callbacks.on_frame_recv_end_callback = &FrameEndEntry;
  callbacks.on_msg_recv_callback = &MessageEntry;
  if (wslay_event_context_server_init(&context_, &callbacks, this) != 0)
    throw std::bad_alloc();
  // Unbuffered: wslay's own message assembly is several times slower than the channel.
  wslay_event_config_set_no_buffering(context_, 1);
}

WebSocketSession::~WebSocketSession() {
  wslay_event_context_free(context_);
}

ssize_t WebSocketSession::ToWslay(wslay_event_context_ptr context, IoStatus status, size_t done) {
  switch (status) {
  case IoStatus::Ok:
    return static_cast<ssize_t>(done);
  case IoStatus::WouldBlock:
    wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
    return -1;
  default:
    peerGone_ = true;
    wslay_event_set_error(context, WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
  }
}

ssize_t WebSocketSession::RecvEntry(wslay_event_context_ptr context, uint8_t* buffer, size_t length,
                                    int, void* self) {
  auto& session = *static_cast<WebSocketSession*>(self);
  if (session.initialOffset_ < session.initial_.size()) {
    size_t count = std::min(length, session.initial_.size() - session.initialOffset_);
    std::memcpy(buffer, session.initial_.data() + session.initialOffset_, count);
    session.initialOffset_ += count;
    if (session.initialOffset_ == session.initial_.size()) {
      session.initial_.clear();
      session.initial_.shrink_to_fit();
      session.initialOffset_ = 0;
    }
    return static_cast<ssize_t>(count);
  }
  size_t done = 0;
  IoStatus status = session.channel_.Read(buffer, length, done);
  return session.ToWslay(context, status, done);
}

ssize_t WebSocketSession::SendEntry(wslay_event_context_ptr context, const uint8_t* data,
                                    size_t length, int, void* self) {
  auto& session = *static_cast<WebSocketSession*>(self);
  if (session.gathered_.size() + length <= kGatherLimit) {
    session.gathered_.insert(session.gathered_.end(), data, data + length);
    return static_cast<ssize_t>(length);
  }
  // What was gathered goes out first: the order of the bytes stays.
  IoStatus status = session.WriteGathered();
  if (status != IoStatus::Ok)
    return session.ToWslay(context, status, 0);
  size_t done = 0;
  status = session.channel_.Write(data, length, done);
  return session.ToWslay(context, status, done);
}

IoStatus WebSocketSession::WriteGathered() {
  while (gatheredSent_ < gathered_.size()) {
    size_t done = 0;
    IoStatus status =
        channel_.Write(gathered_.data() + gatheredSent_, gathered_.size() - gatheredSent_, done);
    if (status == IoStatus::WouldBlock)
      return status;
    if (status != IoStatus::Ok) {
      peerGone_ = true;
      return status;
    }
    gatheredSent_ += done;
  }
  gathered_.clear();
  gatheredSent_ = 0;
  return IoStatus::Ok;
}

void WebSocketSession::FrameStartEntry(wslay_event_context_ptr,
                                       const wslay_event_on_frame_recv_start_arg* arg, void* self) {
  auto& session = *static_cast<WebSocketSession*>(self);
  session.frameOpcode_ = arg->opcode;
  session.frameFin_ = arg->fin != 0;
  session.frameLength_ = arg->payload_length;
  if (arg->opcode == kOpText || arg->opcode == kOpBinary) {
    session.messageOpcode_ = arg->opcode;
    session.messageStarted_ = false;
    session.text_.clear();
  }
}

void WebSocketSession::FrameChunkEntry(wslay_event_context_ptr,
                                       const wslay_event_on_frame_recv_chunk_arg* arg, void* self) {
  auto& session = *static_cast<WebSocketSession*>(self);
  // Control frames pass through here too; wslay handles them itself.
  if (IsControl(session.frameOpcode_))
    return;
  if (session.frameOpcode_ != kOpContinuation && session.frameOpcode_ != session.messageOpcode_)
    return;
  if (session.messageOpcode_ == kOpText) {
    session.text_.append(reinterpret_cast<const char*>(arg->data), arg->data_length);
  } else if (session.messageOpcode_ == kOpBinary && session.OnBinaryPiece) {
    uint64_t hint = session.messageStarted_ ? 0 : session.frameLength_;
    session.messageStarted_ = true;
    session.OnBinaryPiece(arg->data, arg->data_length, false, hint);
  }
}

void WebSocketSession::FrameEndEntry(wslay_event_context_ptr, void*) {}

void WebSocketSession::MessageEntry(wslay_event_context_ptr, const wslay_event_on_msg_recv_arg* arg,
                                    void* self) {
  auto& session = *static_cast<WebSocketSession*>(self);
  // Reached only for a whole, valid message (wslay checks text for UTF-8 first).
  if (arg->opcode == kOpText) {
    std::string text;
    text.swap(session.text_);
    session.messageOpcode_ = 0;
    if (session.OnText)
      session.OnText(std::move(text));
  } else if (arg->opcode == kOpBinary) {
    session.messageOpcode_ = 0;
    session.messageStarted_ = false;
    if (session.OnBinaryPiece)
      session.OnBinaryPiece(nullptr, 0, true, 0);
  }
}

bool WebSocketSession::ProcessIncoming() {
  int rc = wslay_event_recv(context_);
  if (rc != 0) {
    if (!peerGone_) {
      failed_ = true;
      Flush(); // wslay has queued its close frame (1002, 1007, ...)
    }
    return false;
  }
  if (!Flush())
    return false;
  if (CloseSent() && CloseReceived())
    return false;
  return wslay_event_want_read(context_) || wslay_event_want_write(context_);
}

bool WebSocketSession::Flush(const std::function<bool()>& cancelled) {
  for (;;) {
    if (wslay_event_want_write(context_) && wslay_event_send(context_) != 0) {
      failed_ = true;
      return false;
    }
    if (WriteGathered() == IoStatus::Ok && !wslay_event_want_write(context_))
      break;
    if (peerGone_ || (cancelled && cancelled()))
      return false;
    channel_.WaitReady(100);
  }
  return !peerGone_;
}

bool WebSocketSession::Queue(uint8_t opcode, const uint8_t* data, size_t count) {
  if (!Active())
    return false;
  wslay_event_msg message{opcode, data, count};
  return wslay_event_queue_msg(context_, &message) == 0;
}

bool WebSocketSession::QueueText(const std::string& text) {
  return Queue(kOpText, reinterpret_cast<const uint8_t*>(text.data()), text.size());
}

bool WebSocketSession::QueueBinary(const uint8_t* data, size_t count) {
  return Queue(kOpBinary, data, count);
}

bool WebSocketSession::SendText(const std::string& text, const std::function<bool()>& cancelled) {
  return QueueText(text) && Flush(cancelled);
}

bool WebSocketSession::SendBinary(const uint8_t* data, size_t count,
                                  const std::function<bool()>& cancelled) {
  return QueueBinary(data, count) && Flush(cancelled);
}

bool WebSocketSession::Close(uint16_t statusCode, const std::function<bool()>& cancelled) {
  if (!Active())
    return false;
  if (wslay_event_queue_close(context_, statusCode, nullptr, 0) != 0)
    return false;
  return Flush(cancelled);
}

bool WebSocketSession::Active() const {
  return !failed_ && !peerGone_ && wslay_event_get_write_enabled(context_) &&
         !wslay_event_get_close_sent(context_);
}

bool WebSocketSession::CloseSent() const {
  return wslay_event_get_close_sent(context_) != 0;
}

bool WebSocketSession::CloseReceived() const {
  return wslay_event_get_close_received(context_) != 0;
}

} // namespace pellion
