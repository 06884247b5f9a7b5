#include "platform/net/WebSocketSession.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pellion {

namespace {
constexpr uint8_t kOpText = WSLAY_TEXT_FRAME;
constexpr uint8_t kOpBinary = WSLAY_BINARY_FRAME;
// Pieces up to this size are gathered; larger ones go straight from wslay's buffer.
constexpr size_t kGatherLimit = 16384;
// Large enough that a big message costs few TLS reads and piece callbacks.
constexpr size_t kReadSize = 256 * 1024;
} // namespace

WebSocketSession::WebSocketSession(ByteChannel& channel, std::vector<uint8_t> initial)
    : channel_(channel), initial_(std::move(initial)) {
  wslay_event_callbacks callbacks{};
  callbacks.recv_callback = &RecvEntry;
  callbacks.send_callback = &SendEntry;
  if (wslay_event_context_server_init(&context_, &callbacks, this) != 0)
    throw std::bad_alloc();
  reader_.OnText = [this](std::string text) {
    if (OnText)
      RunMessageCallback([&] { OnText(std::move(text)); });
  };
  reader_.OnBinaryPiece = [this](const uint8_t* data, size_t count, bool final, uint64_t hint) {
    if (!OnBinaryPiece)
      return;
    if (final)
      RunMessageCallback([&] { OnBinaryPiece(data, count, final, hint); });
    else
      OnBinaryPiece(data, count, final, hint);
  };
  reader_.OnPing = [this](const uint8_t* payload, size_t count) {
    wslay_event_msg pong{WSLAY_PONG, payload, count};
    wslay_event_queue_msg(context_, &pong); // refused once our close is out: no answer then
  };
  reader_.OnClose = [this](uint16_t statusCode, const std::string& reason) {
    // The answer echoes the peer's close; none is due when ours was sent first.
    uint16_t code = statusCode == FrameReader::kNoStatus ? 0 : statusCode;
    wslay_event_queue_close(context_, code, reinterpret_cast<const uint8_t*>(reason.data()),
                            reason.size());
  };
}

WebSocketSession::~WebSocketSession() {
  wslay_event_context_free(context_);
}

template <typename Callback> void WebSocketSession::RunMessageCallback(Callback callback) {
  struct Scope {
    WebSocketSession& session;
    explicit Scope(WebSocketSession& s) : session(s) { session.inMessageCallback_ = true; }
    ~Scope() {
      session.inMessageCallback_ = false;
      session.scout_.reset();
    }
  } scope(*this);
  callback();
}

bool WebSocketSession::CloseArrivedMeanwhile() {
  if (!inMessageCallback_ && readStarted_)
    return false;
  if (peerGone_)
    return true;
  if (!scout_) {
    // The scout starts at a frame boundary: where the message ended, or at the stream's start.
    // It unmasks in place, so it gets copies.
    scout_ = std::make_unique<FrameReader>();
    std::vector<uint8_t> ahead(initial_);
    ahead.insert(ahead.end(), reader_.UnreadData(), reader_.UnreadData() + reader_.UnreadCount());
    ahead.insert(ahead.end(), heldBack_.begin(), heldBack_.end());
    scout_->Feed(ahead.data(), ahead.size());
  }
  uint8_t buffer[16384];
  while (!scout_->Done() && heldBack_.size() < kLookaheadLimit) {
    size_t done = 0;
    size_t want = std::min(sizeof buffer, kLookaheadLimit - heldBack_.size());
    IoStatus status = channel_.Read(buffer, want, done);
    if (status == IoStatus::WouldBlock || (status == IoStatus::Ok && done == 0))
      break;
    if (status != IoStatus::Ok) {
      peerGone_ = true;
      return true;
    }
    heldBack_.insert(heldBack_.end(), buffer, buffer + done);
    scout_->Feed(buffer, done);
  }
  return scout_->Done();
}

ssize_t WebSocketSession::ToWslay(wslay_event_context_ptr context, IoStatus status, size_t done) {
  switch (status) {
  case IoStatus::Ok:
    return static_cast<ssize_t>(done);
  case IoStatus::WouldBlock:
    wouldBlock_ = true;
    wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
    return -1;
  default:
    peerGone_ = true;
    wslay_event_set_error(context, WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
  }
}

ssize_t WebSocketSession::RecvEntry(wslay_event_context_ptr context, uint8_t*, size_t, int, void*) {
  // Never reached: wslay only sends here, the frame reader receives.
  wslay_event_set_error(context, WSLAY_ERR_WOULDBLOCK);
  return -1;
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

bool WebSocketSession::ReadAvailable() {
  if (!readStarted_) {
    // A look ahead before the first read is done with: what it read is held back.
    readStarted_ = true;
    scout_.reset();
  }
  if (!initial_.empty()) {
    reader_.Feed(initial_.data(), initial_.size());
    initial_.clear();
    initial_.shrink_to_fit();
  }
  while (!reader_.Done()) {
    if (!heldBack_.empty()) {
      // Read ahead during a message callback: these come before anything still in the channel.
      std::vector<uint8_t> ahead;
      ahead.swap(heldBack_);
      reader_.Feed(ahead.data(), ahead.size());
      continue;
    }
    if (readBuffer_.empty())
      readBuffer_.resize(kReadSize);
    size_t done = 0;
    IoStatus status = channel_.Read(readBuffer_.data(), readBuffer_.size(), done);
    if (status == IoStatus::WouldBlock || (status == IoStatus::Ok && done == 0))
      break;
    if (status != IoStatus::Ok) {
      peerGone_ = true;
      return false;
    }
    reader_.Feed(readBuffer_.data(), done);
  }
  return true;
}

bool WebSocketSession::ProcessIncoming() {
  if (!ReadAvailable())
    return false;
  if (reader_.ErrorCode() != 0) {
    failed_ = true;
    wslay_event_queue_close(context_, reader_.ErrorCode(), nullptr, 0);
    Flush();
    return false;
  }
  if (!Flush())
    return false;
  if (CloseSent() && CloseReceived())
    return false;
  return !reader_.CloseReceived() || wslay_event_want_write(context_);
}

bool WebSocketSession::Flush(const std::function<bool()>& cancelled) {
  for (;;) {
    wouldBlock_ = false;
    if (wslay_event_want_write(context_) && wslay_event_send(context_) != 0) {
      failed_ = true;
      return false;
    }
    IoStatus gathered = WriteGathered();
    if (gathered == IoStatus::Ok && !wslay_event_want_write(context_))
      break;
    if (peerGone_ || (cancelled && cancelled()))
      return false;
    // wslay also returns after a partial write (one TLS record): then the next send goes on at
    // once, since waiting would wait for the peer's next message instead.
    if (gathered == IoStatus::WouldBlock || wouldBlock_)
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

bool WebSocketSession::QueueBinarySource(std::shared_ptr<IMessageSource> source) {
  if (!Active() || !source)
    return false;
  wslay_event_fragmented_msg message{};
  message.opcode = kOpBinary;
  message.source.data = source.get();
  message.read_callback = &ReadSourceEntry;
  if (wslay_event_queue_fragmented_msg(context_, &message) != 0)
    return false;
  sources_.push_back(std::move(source));
  return true;
}

ssize_t WebSocketSession::ReadSourceEntry(wslay_event_context_ptr context, uint8_t* buffer,
                                          size_t length, const wslay_event_msg_source* source,
                                          int* eof, void* self) {
  auto& session = *static_cast<WebSocketSession*>(self);
  auto* from = static_cast<IMessageSource*>(source->data);
  bool end = false;
  ssize_t count = -1;
  try {
    count = from->Read(buffer, length, end);
  } catch (...) {
    count = -1; // no exception may cross wslay
  }
  if (count < 0 || (count == 0 && !end)) {
    // Half a message cannot be taken back: the session ends rather than send a wrong one.
    session.failed_ = true;
    wslay_event_set_error(context, WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
  }
  if (end) {
    *eof = 1;
    // wslay asks a source nothing after its end: it can go.
    for (auto it = session.sources_.begin(); it != session.sources_.end(); ++it)
      if (it->get() == from) {
        session.sources_.erase(it);
        break;
      }
  }
  return count;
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
  return reader_.CloseReceived();
}

} // namespace pellion
