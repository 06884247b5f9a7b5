#include "platform/net/WebSocketSession.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

namespace pellion {

namespace {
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
  reader_.OnDataFrame = [this](uint64_t length) { return !OnDataFrame || OnDataFrame(length); };
  reader_.OnPing = [this](const uint8_t* payload, size_t count) {
    wslay_event_msg pong{WSLAY_PONG, payload, count};
    wslay_event_queue_msg(context_, &pong); // refused once our close is out: no answer then
  };
  reader_.OnClose = [this](uint16_t statusCode, const std::string& reason) {
    // The answer echoes the peer's close; none is due when ours was sent first.
    uint16_t code = statusCode == FrameReader::kNoStatus ? 0 : statusCode;
    QueueClose(code, reinterpret_cast<const uint8_t*>(reason.data()), reason.size());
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
      session.ForgetLookahead();
    }
  } scope(*this);
  callback();
}

void WebSocketSession::ForgetLookahead() {
  scout_.reset();
  textsAhead_.clear();
}

bool WebSocketSession::ReadAhead(bool keepTexts) {
  if (!inMessageCallback_ && readStarted_)
    return false;
  if (peerGone_)
    return true;
  if (scout_ && keepTexts && !scout_->OnText)
    ForgetLookahead(); // a scout that let texts pass starts again from the same bytes
  if (!scout_) {
    // The scout starts at a frame boundary: where the message ended, or at the stream's start.
    // It unmasks in place, so it gets copies.
    scout_ = std::make_unique<FrameReader>();
    if (keepTexts)
      scout_->OnText = [this](std::string text) { textsAhead_.push_back(std::move(text)); };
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
  return true;
}

bool WebSocketSession::CloseArrivedMeanwhile() {
  return ReadAhead(false) && (peerGone_ || scout_->Done());
}

bool WebSocketSession::TextArrivedMeanwhile(
    const std::function<bool(const std::string& text)>& match) {
  if (!ReadAhead(true))
    return false;
  std::vector<std::string> texts;
  texts.swap(textsAhead_);
  for (const std::string& text : texts)
    if (match(text))
      return true;
  return false;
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
    // No exception may pass through wslay's C frames: a failed allocation fails the session.
    try {
      session.gathered_.insert(session.gathered_.end(), data, data + length);
    } catch (const std::bad_alloc&) {
      session.failed_ = true;
      wslay_event_set_error(context, WSLAY_ERR_CALLBACK_FAILURE);
      return -1;
    }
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
    ForgetLookahead();
  }
  if (!initial_.empty()) {
    reader_.Feed(initial_.data(), initial_.size());
    initial_.clear();
    initial_.shrink_to_fit();
  }
  readingHeld_ = false;
  while (!reader_.Done()) {
    if (HoldReading && HoldReading()) {
      readingHeld_ = true;
      break;
    }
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
    static const std::string kTooBig = "Message too big";
    const bool tooBig = reader_.ErrorCode() == 1009;
    QueueClose(reader_.ErrorCode(),
               tooBig ? reinterpret_cast<const uint8_t*>(kTooBig.data()) : nullptr,
               tooBig ? kTooBig.size() : 0);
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
    // wslay's control frames go between data frames, never into one.
    const bool inDataFrame = !outgoing_.empty() && outgoing_.front().Sent > 0;
    if (!inDataFrame && wslay_event_want_write(context_) && wslay_event_send(context_) != 0) {
      failed_ = true;
      return false;
    }
    if (CloseSent())
      outgoing_.clear(); // nothing may follow a close frame
    IoStatus data = IoStatus::Ok;
    if (!wslay_event_want_write(context_) || inDataFrame)
      data = WriteDataFrames();
    IoStatus gathered = data == IoStatus::Ok ? WriteGathered() : data;
    if (gathered == IoStatus::Ok && !wslay_event_want_write(context_) && outgoing_.empty())
      break;
    if (peerGone_ || failed_ || (cancelled && cancelled()))
      return false;
    // wslay also returns after a partial write (one TLS record): then the next send goes on at
    // once, since waiting would wait for the peer's next message instead.
    if (gathered == IoStatus::WouldBlock || wouldBlock_) {
      if (OnSendWaits)
        OnSendWaits();
      channel_.WaitReady(100);
    }
  }
  return !peerGone_;
}

size_t WebSocketSession::TOutgoing::Size() const {
  return Streamed ? Streamed->Size() : Frame.size() + Text.size();
}

const uint8_t* WebSocketSession::TOutgoing::Unsent(size_t& count) const {
  if (Streamed) {
    count = Streamed->Size() - Sent;
    return Streamed->Data() + Sent;
  }
  if (Sent < Frame.size()) {
    count = Frame.size() - Sent;
    return Frame.data() + Sent;
  }
  count = Frame.size() + Text.size() - Sent;
  return reinterpret_cast<const uint8_t*>(Text.data()) + (Sent - Frame.size());
}

IoStatus WebSocketSession::WriteDataFrames() {
  while (!outgoing_.empty()) {
    TOutgoing& message = outgoing_.front();
    const size_t size = message.Size();
    if (message.Sent == size) {
      if (!message.Streamed || message.Streamed->Ended()) {
        outgoing_.pop_front();
      } else if (!message.Streamed->Next()) {
        // Half a message cannot be taken back: the session ends rather than send a wrong one.
        failed_ = true;
        return IoStatus::Failed;
      } else {
        message.Sent = 0;
      }
      if (wslay_event_want_write(context_))
        return IoStatus::Ok; // a control frame goes first
      continue;
    }
    size_t count = 0;
    const uint8_t* piece = message.Unsent(count);
    // Small pieces are gathered; a large one first fills what was gathered up to a whole record.
    size_t gather = std::min(count, kGatherLimit - std::min(gathered_.size(), kGatherLimit));
    if (gather == count || !gathered_.empty()) {
      gathered_.insert(gathered_.end(), piece, piece + gather);
      message.Sent += gather;
      if (gather == count)
        continue;
      piece += gather;
      count -= gather;
    }
    // What was gathered goes out first: the order of the bytes stays.
    IoStatus status = WriteGathered();
    if (status != IoStatus::Ok)
      return status;
    size_t done = 0;
    status = channel_.Write(piece, count, done);
    if (status == IoStatus::WouldBlock) {
      wouldBlock_ = true;
      return IoStatus::Ok;
    }
    if (status != IoStatus::Ok) {
      peerGone_ = true;
      return status;
    }
    message.Sent += done;
  }
  return IoStatus::Ok;
}

bool WebSocketSession::Queue(uint8_t opcode, const uint8_t* data, size_t count) {
  if (!Active())
    return false;
  outgoing_.push_back({frame::WholeFrame(opcode, data, count), nullptr, 0});
  return true;
}

bool WebSocketSession::QueueBinarySource(std::shared_ptr<IMessageSource> source) {
  if (!Active() || !source)
    return false;
  auto frames =
      std::make_unique<StreamedFrames>(frame::kBinary, std::move(source), kStreamedFrameSize);
  // The first frame is built when its turn comes: until then the source is not read.
  TOutgoing message{{}, std::move(frames), 0};
  outgoing_.push_back(std::move(message));
  return true;
}

void WebSocketSession::QueueClose(uint16_t statusCode, const uint8_t* reason, size_t count) {
  closeQueued_ = true;
  wslay_event_queue_close(context_, statusCode, reason, count);
}

bool WebSocketSession::QueueText(std::string text) {
  if (!Active())
    return false;
  // The text stays where it is: only its header is built.
  TOutgoing message;
  message.Frame.resize(frame::kMaxHeaderSize);
  message.Frame.resize(frame::WriteHeader(message.Frame.data(), frame::kText, true, text.size()));
  message.Text = std::move(text);
  outgoing_.push_back(std::move(message));
  return true;
}

bool WebSocketSession::QueueBinary(const uint8_t* data, size_t count) {
  return Queue(frame::kBinary, data, count);
}

bool WebSocketSession::SendText(const std::string& text, const std::function<bool()>& cancelled) {
  return QueueText(text) && Flush(cancelled);
}

bool WebSocketSession::SendBinary(const uint8_t* data, size_t count,
                                  const std::function<bool()>& cancelled) {
  return QueueBinary(data, count) && Flush(cancelled);
}

bool WebSocketSession::Close(uint16_t statusCode, const std::function<bool()>& cancelled) {
  return Close(statusCode, std::string(), cancelled);
}

bool WebSocketSession::Close(uint16_t statusCode, const std::string& reason,
                             const std::function<bool()>& cancelled) {
  if (!Active())
    return false;
  if (!outgoing_.empty() && !Flush(cancelled))
    return false;
  constexpr size_t kMaxCloseReason = 123;
  size_t length = std::min(reason.size(), kMaxCloseReason);
  // Not into the middle of a UTF-8 sequence.
  while (length > 0 && length < reason.size() &&
         (static_cast<unsigned char>(reason[length]) & 0xC0) == 0x80)
    --length;
  QueueClose(statusCode, reinterpret_cast<const uint8_t*>(reason.data()), length);
  return Flush(cancelled);
}

size_t WebSocketSession::ControlOwed() const {
  return wslay_event_get_queued_msg_length(context_) +
         wslay_event_get_queued_msg_count(context_) * kOwedControlCost;
}

bool WebSocketSession::Active() const {
  return !failed_ && !peerGone_ && !closeQueued_ && wslay_event_get_write_enabled(context_) &&
         !wslay_event_get_close_sent(context_);
}

bool WebSocketSession::CloseSent() const {
  return wslay_event_get_close_sent(context_) != 0;
}

bool WebSocketSession::CloseReceived() const {
  return reader_.CloseReceived();
}

} // namespace pellion
