#include "server/ServerThread.h"

#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>

#include "core/Utils.h"
#include "platform/Allocator.h"
#include "platform/InputLimits.h"
#include "platform/MainThread.h"
#include "platform/Text.h"
#include "server/InfoPaths.h"
#include "server/MasterSatelliteThread.h"
#include "server/RegistrationProtocol.h"
#include "server/TlsSettings.h"

namespace pellion {

namespace {

constexpr uint8_t kTlsHandshakeByte = 0x16;
constexpr int kPassWaitMs = 100;
constexpr uint8_t kRegistrationByte = 0x02;
constexpr int kListenerShutdownWaitMs = 5000;

std::atomic<int> liveConnections{0};

// "hh:nn:ss.zzz" of the local time.
std::string ClockText() {
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  tm local{};
  localtime_r(&now.tv_sec, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", local.tm_hour, local.tm_min, local.tm_sec,
                static_cast<int>(now.tv_nsec / 1000000));
  return text;
}

// A stream for a message of about `sizeHint` bytes; a large one has its buffer from `spare` and
// gives it back there once the last holder lets go.
std::shared_ptr<TMemoryStream> NewMessageStream(const std::shared_ptr<SpareBuffer>& spare,
                                                uint64_t sizeHint) {
  auto capacity = static_cast<size_t>(std::min(sizeHint, kMaxBinaryReserve));
  if (capacity < ByteBuffer::kHugePagesFrom) {
    auto stream = std::make_shared<TMemoryStream>();
    stream->Bytes().Reserve(capacity);
    return stream;
  }
  std::weak_ptr<SpareBuffer> keeper = spare;
  return std::shared_ptr<TMemoryStream>(new TMemoryStream(spare->Take(capacity)),
                                        [keeper](TMemoryStream* stream) {
                                          if (auto live = keeper.lock())
                                            live->GiveBack(std::move(stream->Bytes()));
                                          delete stream;
                                        });
}

} // namespace

int LiveConnectionThreads() {
  return liveConnections.load();
}

// ---------------------------------------------------------------- connection thread

THTTPSServerThread::THTTPSServerThread(std::shared_ptr<TServerCore> owner,
                                       std::unique_ptr<TcpSocket> socket, bool tls)
    : owner_(std::move(owner)), socket_(std::move(socket)), tls_(tls) {
  peer_ = socket_->PeerEndpoint();
  local_ = socket_->LocalEndpoint();
  wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  ++liveConnections;
}

THTTPSServerThread::~THTTPSServerThread() {
  if (wakeFd_ >= 0)
    close(wakeFd_);
}

void THTTPSServerThread::Start() {
  auto self = shared_from_this();
  std::weak_ptr<THTTPSServerThread> weak = self;
  Backlog->SetWake([weak] {
    if (auto live = weak.lock())
      live->Wake();
  });
  try {
    StartDetachedThread([self] { self->Run(); });
  } catch (const std::exception& error) {
    owner_->Log(std::string("Connection thread not started: ") + error.what());
    Finish();
  }
}

void THTTPSServerThread::RequestTerminate() {
  terminate_.store(true);
  Wake();
}

void THTTPSServerThread::Wake() {
  if (wakeFd_ >= 0) {
    uint64_t one = 1;
    [[maybe_unused]] ssize_t n = write(wakeFd_, &one, sizeof one);
  }
}

void THTTPSServerThread::GiveWay() {
  RequestTerminate();
  // Wakes every wait on the socket; the connection thread closes it as it ends.
  shutdown(socket_->Fd(), SHUT_RDWR);
}

bool THTTPSServerThread::PeerGone() const {
  if (TerminateRequested())
    return true;
  // The socket is the connection thread's own. A page that sent its close frame is gone too,
  // although its TCP end stays open.
  return OnConnectionThread() &&
         (!socket_ || socket_->PeerHungUp() || (webSocket_ && webSocket_->CloseArrivedMeanwhile()));
}

bool THTTPSServerThread::TextArrivedMeanwhile(
    const std::function<bool(const std::string& text)>& match) {
  return OnConnectionThread() && webSocket_ && webSocket_->TextArrivedMeanwhile(match);
}

void THTTPSServerThread::SendQueuedMeanwhile() {
  if (OnConnectionThread() && webSocket_)
    FlushPending();
}

void THTTPSServerThread::Run() {
  threadId_.store(std::this_thread::get_id());
  startedAt_ = MonotonicMs();
  try {
    if (OnMasterPort && !DecideByFirstByte()) {
      CloseNow();
      Finish();
      return;
    }
    if (!registration_ && !firstByteKnown_) {
      uint8_t byte = 0;
      if (!socket_->WaitReadable(kFirstByteWaitMs) || socket_->Peek(byte) != IoStatus::Ok) {
        CloseNow();
        Finish();
        return;
      }
      registration_ = byte == kRegistrationByte;
    }
    if (registration_)
      RunRegistration();
    else
      RunBrowser();
  } catch (const std::exception& error) {
    LogEnd(error.what());
  } catch (...) {
    LogEnd("an unknown error");
  }
  Finish();
}

void THTTPSServerThread::LogEnd(const char* what) noexcept {
  // Without memory for the line the connection still ends: only the line is lost.
  try {
    owner_->Log(std::string("Connection ended by an error: ") + what);
  } catch (...) {
  }
}

bool THTTPSServerThread::DecideByFirstByte() {
  if (!socket_->WaitReadable(kMasterFirstByteWaitMs))
    return true; // the configured mode; the first byte is waited for as on the own port
  uint8_t byte = 0;
  if (socket_->Peek(byte) != IoStatus::Ok)
    return false;
  if (byte == kRegistrationByte) {
    registration_ = true;
    tls_ = false;
  } else if (byte == kTlsHandshakeByte) {
    if (!owner_->TlsContext)
      return false;
    tls_ = true;
  } else if (byte >= 'A' && byte <= 'Z') {
    tls_ = false;
  } else {
    return false;
  }
  firstByteKnown_ = true;
  return true;
}

void THTTPSServerThread::RunRegistration() {
  // The frame's 0x02 is still in the socket: the first byte was only looked at. Until the first
  // frame is whole the connection counts as a handshake.
  bool valid = HandleRegistrationMessage(*owner_, *socket_, 0);
  LeaveHandshake();
  while (valid && !TerminateRequested() && socket_->Connected()) {
    if (!socket_->WaitReadable(kPassWaitMs))
      continue;
    uint8_t byte = 0;
    size_t done = 0;
    IoStatus status = socket_->Receive(&byte, 1, done);
    if (status == IoStatus::WouldBlock)
      continue;
    if (status != IoStatus::Ok || done != 1 || byte != kRegistrationByte)
      break;
    valid = HandleRegistrationMessage(*owner_, *socket_, kRegistrationByte);
  }
  if (!valid)
    socket_->CloseForced(); // a broken or unfinished frame
  else if (socket_->Connected())
    socket_->CloseGraceful(kGracefulCloseMs, [this] { return TerminateRequested(); });
}

void THTTPSServerThread::RunBrowser() {
  if (tls_) {
    if (!owner_->TlsContext) {
      CloseNow();
      return;
    }
    channel_ = std::make_unique<TlsSession>(owner_->TlsContext, *socket_);
  } else {
    channel_ = std::make_unique<PlainChannel>(*socket_);
  }
  processing_ = false;
  while (!TerminateRequested() && socket_->Connected() && !endRequested_) {
    ++passes_;
    // While the backlog is full the page is not read (not even watched: its hang-up would wake
    // every pass); once it drains, a read held back goes on at once, since the TLS layer may
    // hold bytes that the socket no longer announces.
    const bool held = webSocket_ && Backlog->Full();
    const bool resume = !held && webSocket_ && webSocket_->ReadingHeld();
    bool woken = false;
    bool readable = WaitFd(held ? -1 : socket_->Fd(), true, false,
                           resume ? 0
                           : held ? kPassWaitMs
                                  : IdleWaitMs(),
                           wakeFd_, &woken);
    if (woken) {
      uint64_t count = 0;
      [[maybe_unused]] ssize_t n = read(wakeFd_, &count, sizeof count);
    }
    if ((readable || resume) && !held && !TerminateRequested()) {
      processing_ = true;
      bool keepGoing = false;
      try {
        keepGoing = ProcessIncoming();
      } catch (const std::exception& error) {
        LogEnd(error.what());
      } catch (...) {
        LogEnd("an unknown error");
      }
      processing_ = false;
      CountControlOwed();
      HandleAlerts();
      if (!keepGoing)
        break;
    }
    if (closeCode_ != 0 && webSocket_ && webSocket_->Active()) {
      FlushPending(); // the replies before the refused message go first
      webSocket_->Close(closeCode_, closeReason_, [this] { return TerminateRequested(); });
      closeSentAt_ = MonotonicMs();
      closeCode_ = 0;
    }
    FlushPending();
    // A finished handler may hold a large message (a print job): it goes now, not at the page's
    // next message.
    if (OnPassEnd)
      OnPassEnd();
    // After a large message, once its handler has gone if it finished within the pass.
    if (releaseAfterPass_) {
      releaseAfterPass_ = false;
      ReleaseFreedMemory();
    }
    spare_->ReleaseIfIdle();
    if (webSocket_ && webSocket_->CloseSent() && MonotonicMs() - closeSentAt_ > kCloseAnswerWaitMs)
      break;
    if (!webSocket_ && MonotonicMs() - startedAt_ > kUpgradeDeadlineMs) {
      CloseNow();
      return;
    }
  }
  HandleAlerts();
  LeaveHandshake();
  // A message cut off holds its memory no longer than the connection serves: the graceful close
  // below may wait long for the page.
  message_.reset();
  messageCharge_.Reset();
  // A page that sent its close frame may keep its end open: its requests end now, not when the
  // close below is done.
  EndRequests();
  if (socket_->Connected()) {
    channel_->Shutdown();
    socket_->CloseGraceful(kGracefulCloseMs, [this] { return TerminateRequested(); });
  }
}

int THTTPSServerThread::IdleWaitMs() const {
  // Whatever else wakes the loop (a reply queued, the backlog drained, the end asked for)
  // writes to the wake descriptor: an idle page costs no wake-ups.
  const uint64_t now = MonotonicMs();
  auto until = [now](uint64_t deadline) {
    return static_cast<int>(std::clamp<int64_t>(static_cast<int64_t>(deadline - now), 1, 60000));
  };
  if (!webSocket_)
    return until(startedAt_ + kUpgradeDeadlineMs + 1);
  if (webSocket_->CloseSent())
    return until(closeSentAt_ + kCloseAnswerWaitMs + 1);
  if (spare_ && spare_->SpareCapacity() > 0)
    return 1000; // its release is due within SpareBuffer::kKeepFor
  if (PendingCount() > 0 || controlCounted_ > 0)
    return kPassWaitMs;
  return -1;
}

bool THTTPSServerThread::ProcessIncoming() {
  if (!webSocket_)
    return ReadRequestHead();
  return webSocket_->ProcessIncoming();
}

bool THTTPSServerThread::ReadRequestHead() {
  uint8_t buffer[16384];
  for (;;) {
    size_t done = 0;
    IoStatus status = channel_->Read(buffer, sizeof buffer, done);
    if (status == IoStatus::WouldBlock)
      return true;
    if (status != IoStatus::Ok)
      return false;
    size_t consumed = 0;
    switch (headParser_.Feed(buffer, done, consumed)) {
    case HttpHeadParser::State::NeedMore:
      break;
    case HttpHeadParser::State::Invalid:
      WriteAll(ErrorResponse(400, "Bad Request"));
      return false;
    case HttpHeadParser::State::Complete:
      return HandleRequestHead(std::vector<uint8_t>(buffer + consumed, buffer + done));
    }
  }
}

bool THTTPSServerThread::HandleRequestHead(std::vector<uint8_t> rest) {
  const HttpRequestHead& head = headParser_.Head();
  requestPath_ = ExtractURLPath(head.target);
  auto origin = head.Origin();
  if (!origin)
    return false; // closed without an answer
  origin_ = *origin;
  if (owner_->Events.OnRequestHeaders)
    owner_->InvokeOnMain([&] { owner_->Events.OnRequestHeaders(head); });
  std::string error;
  auto acceptKey = WebSocketAcceptFor(head, error);
  if (!acceptKey) {
    WriteAll(UpgradeRefusal(head));
    return false;
  }
  if (!WriteAll(UpgradeResponse(*acceptKey)))
    return false;
  LeaveHandshake();
  webSocket_ = std::make_unique<WebSocketSession>(*channel_, std::move(rest));
  webSocket_->HoldReading = [this] {
    CountControlOwed();
    if (!Backlog->Full())
      return false;
    ++readingHolds_;
    return true;
  };
  webSocket_->OnDataFrame = [this](uint64_t length) { return ChargeFrame(length); };
  webSocket_->OnText = [this](std::string text) {
    const size_t size = text.size();
    {
      std::string message = std::move(text);
      if (accepted_ && !message.empty() && OnTextMessage)
        OnTextMessage(message);
    }
    messageCharge_.Reset();
    if (size >= kReleaseAfterMessageSize)
      releaseAfterPass_ = true;
  };
  webSocket_->OnBinaryPiece = [this](const uint8_t* data, size_t count, bool final,
                                     uint64_t sizeHint) {
    if (accepted_)
      HandleBinaryPiece(data, count, final, sizeHint);
    else if (final)
      messageCharge_.Reset(); // nobody takes it
  };
  webSocket_->OnSendWaits = [this] {
    if (OnSendWaits)
      OnSendWaits();
  };
  if (!WebSocketEstablished())
    return false;
  return webSocket_->ProcessIncoming();
}

bool THTTPSServerThread::RunOnMain(const std::function<void()>& step) {
  std::string failure;
  bool ran = owner_->InvokeOnMain([&] {
    try {
      step();
    } catch (const std::exception& error) {
      failure = error.what();
    } catch (...) {
      failure = "unknown error";
    }
  });
  if (ran && !failure.empty())
    owner_->Log("Connection from " + LogSafeText(origin_) + " ended by an error: " + failure);
  return ran && failure.empty();
}

std::optional<bool> THTTPSServerThread::WaitForAnswer(TDeferredAnswer& later) {
  for (;;) {
    if (auto answer = later.WaitFor(std::chrono::milliseconds(kPassWaitMs)))
      return answer;
    // The page may have sent frames already: they are held back for later; only its leaving
    // counts, by FIN, reset or close frame.
    if (PeerGone()) {
      later.RemoveWaiter();
      return std::nullopt;
    }
  }
}

bool THTTPSServerThread::WebSocketEstablished() {
  std::string firstText;
  bool accepted = false;
  if (owner_->Events.OnConnect) {
    std::shared_ptr<IWebSocketConnection> self = shared_from_this();
    TConnectAnswer answer;
    if (!RunOnMain([&] { answer = owner_->Events.OnConnect(origin_, self, firstText); }))
      return false;
    accepted = answer.Accepted;
    if (answer.Later) {
      auto given = WaitForAnswer(*answer.Later);
      // The page left or the server stops: nobody to accept. A close frame the page sent is
      // still answered, by the reading that follows (its other frames go to nobody).
      if (!given)
        return !TerminateRequested();
      accepted = *given;
      if (accepted && answer.Later->Accept &&
          !RunOnMain([&] { answer.Later->Accept(self, firstText); }))
        return false;
    }
  }
  auto cancelled = [this] { return TerminateRequested(); };
  if (!accepted) {
    webSocket_->Close(403, cancelled);
    closeSentAt_ = MonotonicMs();
    return true;
  }
  accepted_ = true;
  if (firstText.empty())
    return true;
  webSocket_->SendText(firstText, cancelled);
  if (ClassifyInfoPath(requestPath_) != TInfoPath::None) {
    webSocket_->Close(1000, cancelled);
    closeSentAt_ = MonotonicMs();
  }
  return true;
}

void THTTPSServerThread::HandleBinaryPiece(const uint8_t* data, size_t count, bool final,
                                           uint64_t sizeHint) {
  SetStatus(TServerStatus::Downloading);
  if (!message_)
    message_ = NewMessageStream(spare_, sizeHint);
  message_->Bytes().Append(data, count);
  if (!final)
    return;
  // The charge goes with the message, which its handler may keep.
  struct TChargedMessage {
    std::shared_ptr<TMemoryStream> stream;
    TMemoryCharge charge;
  };
  auto charged = std::make_shared<TChargedMessage>();
  charged->charge = std::move(messageCharge_);
  charged->stream = std::move(message_);
  std::shared_ptr<TMemoryStream> message(charged, charged->stream.get());
  charged.reset();
  messageCharge_ = TMemoryCharge(TMemoryBudget::Agent());
  message->SetPosition(0);
  const int64_t size = message->GetSize();
  if (size > 0 && OnBinaryMessage)
    OnBinaryMessage(message);
  message.reset();
  if (static_cast<uint64_t>(size) >= kReleaseAfterMessageSize)
    releaseAfterPass_ = true;
  SetStatus(TServerStatus::Listening);
}

bool THTTPSServerThread::ChargeFrame(uint64_t length) {
  if (length > kAgentMemoryBudget)
    return false;
  return messageCharge_.Grow(
      static_cast<size_t>(length), [this] { return TerminateRequested() || socket_->PeerHungUp(); },
      kMemoryBudgetWait);
}

void THTTPSServerThread::CountControlOwed() noexcept {
  const size_t owed = webSocket_ ? webSocket_->ControlOwed() : 0;
  if (owed > controlCounted_) {
    Backlog->Add(owed - controlCounted_);
    controlCharge_.GrowAnyway(owed - controlCounted_);
  } else if (owed < controlCounted_) {
    Backlog->Remove(controlCounted_ - owed);
    controlCharge_.Shrink(controlCounted_ - owed);
  }
  controlCounted_ = owed;
}

void THTTPSServerThread::CloseForMessage(uint16_t code, const std::string& reason) {
  if (!OnConnectionThread() || closeCode_ != 0)
    return;
  closeCode_ = code;
  closeReason_ = reason;
}

void THTTPSServerThread::SetStatus(TServerStatus status) {
  // Reported when it changes: a message arrives in thousands of pieces.
  if (status == status_)
    return;
  status_ = status;
  owner_->ReportStatus(status, true);
}

void THTTPSServerThread::HandleAlerts() {
  auto* tls = dynamic_cast<TlsSession*>(channel_.get());
  if (!tls)
    return;
  for (const auto& alert : tls->TakeAlerts()) {
    bool webSocketActive = webSocket_ && webSocket_->Active();
    owner_->Log("[" + ClockText() + "] SSL Error - Code: " + std::to_string(alert.code) +
                ", Fatal: " + BoolToText(alert.fatal) + ", Remote: " + BoolToText(alert.remote) +
                ", WSActive: " + BoolToText(webSocketActive) +
                ", Status: " + std::to_string(static_cast<int>(status_)) +
                ", PendingCount: " + std::to_string(PendingCount()));
    if (alert.fatal)
      endRequested_ = true;
  }
}

bool THTTPSServerThread::WriteAll(const std::string& bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    if (TerminateRequested())
      return false;
    size_t done = 0;
    IoStatus status = channel_->Write(bytes.data() + sent, bytes.size() - sent, done);
    if (status == IoStatus::Ok)
      sent += done;
    else if (status == IoStatus::WouldBlock)
      channel_->WaitReady(kPassWaitMs);
    else
      return false;
  }
  return true;
}

void THTTPSServerThread::Queue(TPendingMessage message) {
  // Counted before it can be taken (and removed) by the connection thread.
  const size_t counted = message.IsText ? message.Text.size() : message.Data.size();
  message.Counted = counted;
  // A reply cannot wait for room: it is counted, and the page's next messages wait instead.
  message.Charge = TMemoryCharge::TakeAnyway(TMemoryBudget::Agent(), counted);
  Backlog->Add(counted);
  try {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    pending_.push_back(std::move(message));
  } catch (...) {
    Backlog->Remove(counted);
    throw;
  }
  if (!OnConnectionThread())
    Wake();
}

void THTTPSServerThread::SendText(const std::string& text) {
  TPendingMessage message{true, text, {}};
  if (!OnConnectionThread() || processing_)
    Queue(std::move(message));
  else
    SendDirect(message);
}

void THTTPSServerThread::SendBinary(const std::vector<uint8_t>& bytes) {
  TPendingMessage message{false, {}, bytes};
  if (!OnConnectionThread() || processing_)
    Queue(std::move(message));
  else
    SendDirect(message);
}

void THTTPSServerThread::SendBinarySource(std::shared_ptr<IMessageSource> source) {
  TPendingMessage message{false, {}, {}, {}, std::move(source)};
  if (!OnConnectionThread() || processing_)
    Queue(std::move(message));
  else
    SendDirect(message);
}

void THTTPSServerThread::SendTextNotifying(std::string text, std::function<void()> sent) {
  TPendingMessage message{true, std::move(text), {}, std::move(sent)};
  if (!OnConnectionThread() || processing_) {
    Queue(std::move(message));
    return;
  }
  SendDirect(message);
  if (message.Sent)
    message.Sent();
}

size_t THTTPSServerThread::PendingCount() const {
  std::lock_guard<std::mutex> lock(pendingMutex_);
  return pending_.size();
}

void THTTPSServerThread::FlushPending() {
  std::deque<TPendingMessage> taken;
  {
    std::lock_guard<std::mutex> lock(pendingMutex_);
    taken.swap(pending_);
  }
  // Senders and the backlog learn when messages have left: after the write of their part, or
  // here for those dropped.
  size_t notified = 0;
  auto notifyUpTo = [&](size_t end) {
    for (; notified < end; ++notified) {
      Backlog->Remove(taken[notified].Counted);
      taken[notified].Charge.Reset();
      if (taken[notified].Sent)
        taken[notified].Sent();
    }
  };
  struct NotifyRest {
    std::function<void()> run;
    ~NotifyRest() { run(); }
  } notifyRest{[&] { notifyUpTo(taken.size()); }};
  auto cancelled = [this] { return TerminateRequested(); };
  if (taken.empty() && webSocket_ && controlCounted_ > 0 && socket_->Connected()) {
    // Only answers to control frames are owed (a page that pings and reads nothing).
    webSocket_->Flush(cancelled);
    CountControlOwed();
  }
  if (taken.empty() || !socket_->Connected() || !webSocket_ || !webSocket_->Active())
    return; // after the WebSocket closed, messages are dropped silently
  // Queued together, the replies of one pass leave in as few writes as possible (a request's
  // data reply and its closing reply in one TLS record); the session takes the texts and holds
  // copies of the rest, so a large backlog is sent in parts.
  constexpr size_t kBatchBytes = 1 << 20;
  size_t batch = 0;
  for (size_t i = 0; i < taken.size(); ++i) {
    TPendingMessage& message = taken[i];
    const size_t size = message.IsText ? message.Text.size() : message.Data.size();
    bool queued = message.IsText ? webSocket_->QueueText(std::move(message.Text))
                  : message.Source
                      ? webSocket_->QueueBinarySource(message.Source)
                      : webSocket_->QueueBinary(message.Data.data(), message.Data.size());
    if (!queued)
      break;
    batch += size;
    if (batch >= kBatchBytes) {
      if (!webSocket_->Flush(cancelled))
        return;
      notifyUpTo(i + 1);
      batch = 0;
    }
  }
  webSocket_->Flush(cancelled);
  CountControlOwed();
  EndIfMessageBroken();
}

void THTTPSServerThread::EndIfMessageBroken() {
  // A message whose source failed half-way cannot be finished: the page must not take what came
  // of it for a reply, nor wait for the rest.
  if (webSocket_ && webSocket_->Failed())
    endRequested_ = true;
}

void THTTPSServerThread::SendDirect(const TPendingMessage& message) {
  // After the WebSocket closed, messages are dropped silently.
  if (!socket_->Connected() || !webSocket_ || !webSocket_->Active())
    return;
  auto cancelled = [this] { return TerminateRequested(); };
  if (message.IsText)
    webSocket_->SendText(message.Text, cancelled);
  else if (message.Source) {
    if (webSocket_->QueueBinarySource(message.Source))
      webSocket_->Flush(cancelled);
    EndIfMessageBroken();
  } else
    webSocket_->SendBinary(message.Data.data(), message.Data.size(), cancelled);
}

void THTTPSServerThread::LeaveHandshake() {
  owner_->EndHandshake(*this);
}

void THTTPSServerThread::CloseNow() {
  LeaveHandshake();
  socket_->CloseForced();
}

void THTTPSServerThread::EndRequests() {
  auto onClose = std::move(OnClose);
  OnClose = nullptr;
  try {
    if (onClose)
      onClose();
  } catch (const std::exception& error) {
    owner_->Log(std::string("Closing the connection's requests failed: ") + error.what());
  } catch (...) {
    owner_->Log("Closing the connection's requests failed");
  }
}

void THTTPSServerThread::Finish() {
  LeaveHandshake();
  --liveConnections;
  EndRequests();
  // The dispatcher may hold this connection: dropping its callbacks ends that cycle.
  OnTextMessage = nullptr;
  OnBinaryMessage = nullptr;
  OnClose = nullptr;
  OnPassEnd = nullptr;
  try {
    webSocket_.reset();
    channel_.reset();
  } catch (const std::exception& error) {
    owner_->Log(std::string("Failed to release WS client resources. Error: ") + error.what());
  }
  message_.reset();
  messageCharge_.Reset();
  Backlog->Remove(controlCounted_);
  controlCounted_ = 0;
  controlCharge_.Reset();
  spare_.reset();
  socket_->CloseForced();
  owner_->RemoveClient(this);
}

// ---------------------------------------------------------------- listening thread

THTTPSServerListeningThread::THTTPSServerListeningThread(int masterPort)
    : masterPort_(masterPort) {}

THTTPSServerListeningThread::~THTTPSServerListeningThread() {
  Stop();
}

void THTTPSServerListeningThread::Start() {
  if (core_)
    return;
  // A peer that goes away must show up as a failed send, never end the process.
  std::signal(SIGPIPE, SIG_IGN);
  core_ = std::make_shared<TServerCore>(masterPort_, Events);
  core_->TlsSwitch = UseTLS;
  std::string tlsProblem;
  if (CertStorage) {
    try {
      TlsServerSettings settings{SslTlsVersions, ParseCipherList(CipherSuites), CertStorage};
      core_->TlsContext = std::make_shared<TlsServerContext>(settings);
    } catch (const std::exception& error) {
      tlsProblem = error.what();
    }
  }
  thread_ = std::make_unique<Thread>([this, tlsProblem] {
    if (!tlsProblem.empty())
      core_->Log("TLS connections cannot be served: " + tlsProblem);
    Body();
  });
}

void THTTPSServerListeningThread::Body() {
  std::shared_ptr<TServerCore> core = core_;
  core->ReportStatus(TServerStatus::Waiting, false);
  Thread& self = *Thread::Current();
  TcpSocket own;
  std::string failure;
  try {
    while (!self.TerminateRequested()) {
      if (!own.Bind(0, false)) {
        self.WaitForTerminate(std::chrono::milliseconds(100));
        continue;
      }
      int port = own.LocalPort();
      // The own port is never the master port, even when the system hands it out.
      if (port == masterPort_ || !own.Listen()) {
        own.CloseForced();
        continue;
      }
      core->OwnPort = port;
      break;
    }
    if (own.Listening()) {
      core->ReportStatus(TServerStatus::Listening, false);
      {
        std::lock_guard<std::mutex> lock(satelliteMutex_);
        if (!stopped_) {
          satellite_ = std::make_unique<TMasterSatelliteThread>(core);
          satellite_->Start();
        }
      }
      while (!self.TerminateRequested()) {
        if (auto socket = own.Accept(50))
          core->StartConnection(std::move(socket), core->TlsSwitch);
        core->TrimIfDue();
      }
    }
  } catch (const std::exception& error) {
    failure = error.what();
  } catch (...) {
    failure = "unknown error";
  }
  if (!failure.empty()) {
    // Pages can no longer reach this listener: the tray must not keep saying it listens.
    core->Log("The server stopped listening: " + failure);
    core->ReportStatus(TServerStatus::Waiting, false);
  }
  TMasterSatelliteThread::DropMasterLink(*core);
  TMasterSatelliteThread::UnregisterFromMaster(*core);
}

void THTTPSServerListeningThread::Stop() {
  if (!core_)
    return;
  std::unique_ptr<TMasterSatelliteThread> satellite;
  {
    std::lock_guard<std::mutex> lock(satelliteMutex_);
    if (stopped_)
      return;
    stopped_ = true;
    satellite = std::move(satellite_);
  }
  // From here on no hand-over of the server reaches the main thread.
  core_->BeginStopping();
  if (satellite)
    satellite->Stop();
  if (thread_) {
    thread_->RequestTerminate();
    JoinServingMainThread(*thread_);
  }
  core_->SetMaster(false);
  core_->MasterSocket.CloseForced();
  TMasterSatelliteThread::DropMasterLink(*core_);
  core_->TerminateClients();
  auto allEnded = [this] { return core_->ClientCount() == 0; };
  if (HasMainThread() && GetMainThread().IsMainThread()) {
    GetMainThread().ServeUntil(allEnded, std::chrono::milliseconds(kListenerShutdownWaitMs));
  } else {
    for (int waited = 0; waited < kListenerShutdownWaitMs && !allEnded(); waited += 50)
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Threads still running keep the core alive by themselves.
}

int THTTPSServerListeningThread::OwnPort() const {
  return core_ ? core_->OwnPort.load() : 0;
}

bool THTTPSServerListeningThread::IsMaster() const {
  return core_ && core_->IsMaster();
}

size_t THTTPSServerListeningThread::ConnectionCount() const {
  return core_ ? core_->ClientCount() : 0;
}

Json THTTPSServerListeningThread::GetInstancesJSON() const {
  return core_ ? core_->GetInstancesJSON() : TAppInstanceManager().ToJSON();
}

Json THTTPSServerListeningThread::GetWorkerInstanceJSON(
    const IWebSocketConnection& connection) const {
  if (!core_)
    return Json::object();
  return core_->GetWorkerInstanceJSON(connection.PeerEndpoint(), connection.LocalEndpoint());
}

} // namespace pellion
