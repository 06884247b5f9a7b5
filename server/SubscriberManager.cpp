#include "server/SubscriberManager.h"

#include <algorithm>
#include <cstring>

#include "core/EventLog.h"
#include "core/OstFileStream.h"
#include "platform/Base64.h"
#include "platform/ConnectionBacklog.h"
#include "platform/Stream.h"
#include "platform/Text.h"
#include "server/FileReply.h"
#include "server/HandlerRouter.h"
#include "server/MessageTypes.h"
#include "server/MiscHandler.h"
#include "server/SessionCertificate.h"
#include "server/WebSocketConnection.h"

namespace pellion {

const char* const NoIdErrorText = "Error: Malformed message. ID not found";
const char* const UnsupportedErrorText =
    "Error: Malformed message. Operation not supported or invalid message";

namespace {

const std::string noId = "NO_ID";

// Binary requests: magic, payload, 2 unread bytes, 8 id bytes.
constexpr int64_t binaryTrailerSize = 10;
constexpr int64_t binaryIdSize = 8;
constexpr int64_t minimumBinarySize = 15;
constexpr uint8_t jobMagic[] = {'l', 'd', 'j', 0x02};
constexpr uint8_t groupMagic[] = {'l', 'd', 'j', 'g', 0x02};

std::string QuotedId(const std::string& id) {
  return Json(id).dump(-1, ' ', false, Json::error_handler_t::replace);
}

// The id of a text request as text: a string, or an integer as the page wrote it (of any size);
// false when it is neither.
bool RequestId(const TPageMessage& parsed, std::string& id) {
  auto it = parsed.Envelope.find("id");
  if (it == parsed.Envelope.end())
    return false;
  if (it->is_string())
    id = it->get<std::string>();
  else if (!parsed.IdNumberText.empty())
    id = parsed.IdNumberText;
  else
    return false;
  return true;
}

std::shared_ptr<const THandlerRouter> SmallQueriesRouter() {
  static const auto router = std::make_shared<const THandlerRouter>(
      std::vector<std::shared_ptr<ICapability>>{std::make_shared<TSmallQueriesCapability>()});
  return router;
}

} // namespace

std::shared_ptr<TSubscriberManager>
TSubscriberManager::Create(TMainForm* ownerForm, std::shared_ptr<TEventLog> eventLog,
                           const std::shared_ptr<IWebSocketConnection>& connection,
                           std::shared_ptr<const THandlerRouter> router) {
  if (!router)
    router = SmallQueriesRouter();
  std::shared_ptr<TSubscriberManager> manager(
      new TSubscriberManager(ownerForm, std::move(eventLog), connection, std::move(router)));
  // The connection's callbacks own the dispatcher: it lives as long as they can call it.
  connection->OnTextMessage = [manager](const std::string& text) {
    manager->HandleTextMessage(text);
  };
  connection->OnBinaryMessage = [manager](std::shared_ptr<TMemoryStream> message) {
    manager->HandleBinaryMessage(std::move(message));
  };
  connection->OnClose = [manager] { manager->HandleConnectionClosed(); };
  // Weak: the other callbacks hold the dispatcher, and end with the connection.
  std::weak_ptr<TSubscriberManager> weak = manager;
  connection->OnPassEnd = [weak] {
    if (auto live = weak.lock())
      live->FreeFinishedSubscribers();
  };
  return manager;
}

TSubscriberManager::TSubscriberManager(TMainForm* ownerForm, std::shared_ptr<TEventLog> eventLog,
                                       const std::shared_ptr<IWebSocketConnection>& connection,
                                       std::shared_ptr<const THandlerRouter> router)
    : ownerForm_(ownerForm), eventLog_(std::move(eventLog)), connection_(connection),
      backlog_(connection->Backlog) {
  RouteTo(std::move(router));
}

void TSubscriberManager::RouteTo(std::shared_ptr<const THandlerRouter> router) {
  router_ = std::move(router);
  // The router outlives every handler it creates: the dispatcher holds it.
  const THandlerRouter* routes = router_.get();
  TextHandlerFactory = [routes](const std::shared_ptr<SubscriberManager>& dispatcher, int code,
                                const std::string& id, Json data) {
    return routes->CreateTextHandler(dispatcher, code, id, std::move(data));
  };
  BinaryHandlerFactory = [routes](const std::shared_ptr<SubscriberManager>& dispatcher, int kind,
                                  const std::string& id, std::shared_ptr<TStream> payload) {
    return routes->CreateBinaryHandler(dispatcher, kind, id, std::move(payload));
  };
}

TSubscriberManager::~TSubscriberManager() {
  HandleConnectionClosed();
}

void TSubscriberManager::HandleConnectionClosed() {
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    closing_ = true;
    connection_.reset();
  }
  // The page's links wait for its room no longer.
  if (backlog_)
    backlog_->End();
  // Every send and every Finish checks closing under the send lock: once the handlers are taken,
  // none is in flight, and none is retired later (Finish). So each handler is freed here, on
  // the connection's thread, never by a thread of its own that holds the dispatcher last.
  std::vector<std::shared_ptr<TSubscriber>> handlers;
  {
    std::lock_guard<std::recursive_mutex> lock(sendLock_);
    for (auto& [id, handler] : liveHandlers_)
      handlers.push_back(std::move(handler));
    liveHandlers_.clear();
    std::lock_guard<std::recursive_mutex> finished(finishedLock_);
    for (auto& handler : finishedHandlers_)
      handlers.push_back(std::move(handler));
    finishedHandlers_.clear();
  }
  // All are told before any is freed, so that their threads end together.
  for (auto& handler : handlers)
    handler->ConnectionEnding();
  // Freed outside the locks: a handler's destructor may wait for a watcher callback that is
  // itself calling Finish or a send on this dispatcher.
  handlers.clear();
}

void TSubscriberManager::FreeFinishedSubscribers() {
  std::vector<std::shared_ptr<TSubscriber>> finished;
  {
    std::lock_guard<std::recursive_mutex> lock(finishedLock_);
    finished.swap(finishedHandlers_);
  }
  finished.clear();
}

size_t TSubscriberManager::LiveHandlerCount() {
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  return liveHandlers_.size();
}

int TSubscriberManager::GetMessageType(const Json& message) {
  if (!message.is_object())
    return MessageType::Unknown;
  auto it = message.find("type");
  if (it == message.end() || !it->is_string())
    return MessageType::Unknown;
  return MessageType::FromName(it->get_ref<const std::string&>());
}

int TSubscriberManager::GetBinaryMessageType(TStream& message) {
  uint8_t head[5] = {};
  message.SetPosition(0);
  int32_t got = message.Read(head, sizeof head);
  message.SetPosition(0);
  // The job's magic is tested first: the group's starts with the same three letters.
  if (got >= 4 && std::memcmp(head, jobMagic, sizeof jobMagic) == 0)
    return MessageType::PrintJob;
  if (got >= 5 && std::memcmp(head, groupMagic, sizeof groupMagic) == 0)
    return MessageType::PrintJobGroup;
  return MessageType::Unknown;
}

std::shared_ptr<TSubscriber> TSubscriberManager::FindLive(const std::string& id) {
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  auto it = liveHandlers_.find(id);
  return it == liveHandlers_.end() ? nullptr : it->second;
}

void TSubscriberManager::AddLive(const std::string& id, std::shared_ptr<TSubscriber> handler) {
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  liveHandlers_[id] = std::move(handler);
}

void TSubscriberManager::HandleTextMessage(const std::string& text) {
  FreeFinishedSubscribers();
  // The envelope and its data text in one pass: a link's payload is read once. Its values wait
  // for room in the agent's memory while the page stays.
  auto wait = [this](TMemoryCharge& charge, size_t bytes) {
    return charge.Grow(
        bytes, [this] { return PageGone(); }, kMemoryBudgetWait);
  };
  TPageMessage parsed;
  try {
    parsed = ParsePageMessage(text, wait);
  } catch (const EMessageOverBudget& refused) {
    AnswerRefusal(refused);
    return;
  }
  const Json& message = parsed.Envelope;
  std::string id;
  if (!message.is_object() || !RequestId(parsed, id)) {
    SendError(noId, NoIdErrorText, false);
    return;
  }
  int code = GetMessageType(message);
  if (code == MessageType::Unknown) {
    SendError(id, UnsupportedErrorText, false);
    return;
  }
  if (!parsed.DataError.empty())
    throw EMalformedMessage("Invalid JSON message: " + parsed.DataError);
  Json& data = parsed.Data;
  if (auto live = FindLive(id)) {
    live->HandleMessage(TMessageObject{&data, nullptr}, mkText);
    return;
  }
  auto handler = TextHandlerFactory(shared_from_this(), code, id, std::move(data));
  if (!handler)
    return; // "usb" and "hid" are dropped without a reply
  AddLive(id, handler);
  handler->Execute();
}

void TSubscriberManager::HandleBinaryMessage(std::shared_ptr<TMemoryStream> message) {
  FreeFinishedSubscribers();
  int64_t size = message->GetSize();
  if (size < minimumBinarySize) {
    SendError(noId, NoIdErrorText, false);
    return;
  }
  const ByteBuffer& bytes = message->Bytes();
  std::string id = SanitizeUtf8(std::string_view(
      reinterpret_cast<const char*>(bytes.Data()) + size - binaryIdSize, binaryIdSize));
  int kind = GetBinaryMessageType(*message);
  if (kind == MessageType::Unknown) {
    SendError(id, UnsupportedErrorText, false);
    return;
  }
  int64_t start = kind == MessageType::PrintJob ? sizeof jobMagic : sizeof groupMagic;
  // The window keeps the message alive, so a handler may hold its payload beyond this call.
  auto window = std::make_shared<TOstFileStream>(message, static_cast<int32_t>(start),
                                                 static_cast<int32_t>(size - binaryTrailerSize));
  window->SetPosition(0);
  if (auto live = FindLive(id)) {
    live->HandleMessage(TMessageObject{nullptr, window.get()}, mkBinary);
    return;
  }
  auto handler = BinaryHandlerFactory(shared_from_this(), kind, id, std::move(window));
  if (!handler)
    return;
  AddLive(id, handler);
  handler->Execute();
}

void TSubscriberManager::AnswerRefusal(const EMessageOverBudget& refused) {
  if (refused.IdRead) {
    SendError(refused.Id, refused.what(), false);
    return;
  }
  if (auto connection = OpenConnection())
    connection->CloseForMessage(kCloseMessageTooBig, refused.what());
}

std::shared_ptr<IWebSocketConnection> TSubscriberManager::OpenConnection() {
  std::lock_guard<std::mutex> lock(stateLock_);
  return closing_ ? nullptr : connection_.lock();
}

bool TSubscriberManager::PageGone() {
  auto connection = OpenConnection();
  return !connection || connection->PeerGone();
}

bool TSubscriberManager::FollowUpSentAhead(const std::string& id, std::string_view word,
                                           const std::function<bool(const Json& data)>& match) {
  auto connection = OpenConnection();
  if (!connection)
    return false;
  return connection->TextArrivedMeanwhile([&](const std::string& text) {
    if (text.find(word) == std::string::npos)
      return false;
    try {
      // A follow-up as HandleTextMessage routes it: to the live handler of its id.
      TPageMessage parsed = ParsePageMessage(text);
      std::string messageId;
      return parsed.Envelope.is_object() && RequestId(parsed, messageId) && messageId == id &&
             GetMessageType(parsed.Envelope) != MessageType::Unknown && parsed.DataError.empty() &&
             match(parsed.Data);
    } catch (const std::exception&) {
      return false; // handled, and answered, once it is read
    }
  });
}

void TSubscriberManager::SendQueuedReplies() {
  if (auto connection = OpenConnection())
    connection->SendQueuedMeanwhile();
}

void TSubscriberManager::SendText(const std::string& text) {
  if (!OpenConnection())
    return;
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  if (auto connection = OpenConnection())
    connection->SendText(text);
}

void TSubscriberManager::SendData(const std::string& id, const Json& data) {
  if (!OpenConnection())
    return;
  SendText("{ \"id\" : " + QuotedId(id) +
           ", \"type\" : \"message\", \"data\" : " + WriteJson(data) + " }");
}

void TSubscriberManager::SendDataText(const std::string& id,
                                      const std::function<void(std::string& reply)>& writeData) {
  if (!OpenConnection())
    return;
  std::string text = "{ \"id\" : " + QuotedId(id) + ", \"type\" : \"message\", \"data\" : ";
  writeData(text);
  text += " }";
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  // Moved on, never copied: a link's reply may be a mebibyte.
  if (auto connection = OpenConnection())
    connection->SendTextNotifying(std::move(text), nullptr);
}

void TSubscriberManager::SendError(const std::string& id, const std::string& text, bool) {
  if (!OpenConnection())
    return;
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  auto connection = OpenConnection();
  if (!connection)
    return;
  // The id and most error texts come from the page: escaped and cut, so that they can neither
  // forge log entries nor flood the log.
  std::string entry = "Job ID " + LogSafeText(id) + "\nAdditional info: " + LogSafeText(text);
  if (eventLog_)
    eventLog_->Error(entry);
  else
    LogError(entry);
  connection->SendText("{ \"id\" : " + QuotedId(id) +
                       ", \"type\" : \"error\", \"data\" : " + QuotedId(text) + " }");
}

void TSubscriberManager::SendBinary(const std::string& id, const std::vector<uint8_t>& bytes) {
  if (!bytes.empty())
    SendBinaryFrame(id, bytes);
}

void TSubscriberManager::SendIdOnlyBinary(const std::string& id) {
  SendBinaryFrame(id, {});
}

void TSubscriberManager::SendBinaryFile(const std::string& id, TReplyFile&& file) {
  if (file.Size() == 0 || !OpenConnection())
    return;
  auto source = FileReplySource(std::move(file), id);
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  if (auto connection = OpenConnection())
    connection->SendBinarySource(std::move(source));
}

void TSubscriberManager::SendBinaryFrame(const std::string& id, const std::vector<uint8_t>& bytes) {
  if (!OpenConnection())
    return;
  std::vector<uint8_t> frame;
  frame.reserve(bytes.size() + id.size());
  frame.insert(frame.end(), bytes.begin(), bytes.end());
  frame.insert(frame.end(), id.begin(), id.end());
  std::lock_guard<std::recursive_mutex> lock(sendLock_);
  if (auto connection = OpenConnection())
    connection->SendBinary(frame);
}

void TSubscriberManager::Finish(const std::string& id) {
  std::string closing =
      "{ \"id\" : " + QuotedId(id) + ", \"type\" : \"message\", \"last\" : true }";
  {
    std::lock_guard<std::recursive_mutex> lock(sendLock_);
    if (auto connection = OpenConnection())
      connection->SendText(closing);
    auto it = liveHandlers_.find(id);
    if (it == liveHandlers_.end())
      return; // retired before, or taken by the connection's close
    // Retired in the same step as it leaves the map (HandleConnectionClosed takes both at once);
    // freed at the next message, never here: Finish is called by the handler on itself.
    std::shared_ptr<TSubscriber> retired = std::move(it->second);
    liveHandlers_.erase(it);
    std::lock_guard<std::recursive_mutex> finished(finishedLock_);
    finishedHandlers_.push_back(std::move(retired));
  }
  if (AfterFinishStep)
    AfterFinishStep();
  // Its pass frees it (it may hold a large message): one comes soon, also for an idle page.
  if (auto connection = OpenConnection())
    connection->Nudge();
}

void TSubscriberManager::SetSessionCertificate(
    std::shared_ptr<const TSessionCertificate> certificate) {
  std::lock_guard<std::mutex> lock(stateLock_);
  sessionCertificate_ = std::move(certificate);
}

std::shared_ptr<const TSessionCertificate> TSubscriberManager::GetSessionCertificate() {
  std::lock_guard<std::mutex> lock(stateLock_);
  return sessionCertificate_;
}

std::string TSubscriberManager::DecryptFilePassword(const std::string& encrypted) {
  try {
    auto certificate = GetSessionCertificate();
    if (!certificate)
      throw ESessionCertificate("No session certificate has been set");
    auto der = Base64Decode(encrypted);
    if (!der)
      throw ESessionCertificate("The encrypted password is not valid base64");
    std::vector<uint8_t> content = certificate->Decrypt(*der);
    return SanitizeUtf8(
        std::string_view(reinterpret_cast<const char*>(content.data()), content.size()));
  } catch (const EAgent& e) {
    SendError(noId,
              std::string("Decrypting File Password: Could not decrypt the message. \r\n") +
                  e.ClassName() + ": " + e.what(),
              false);
  } catch (const std::exception& e) {
    SendError(noId,
              std::string("Decrypting File Password: Could not decrypt the message. \r\n") +
                  "Exception: " + e.what(),
              false);
  }
  return {};
}

std::string TSubscriberManager::GetOrigin() {
  std::shared_ptr<IWebSocketConnection> connection;
  {
    std::lock_guard<std::mutex> lock(stateLock_);
    connection = connection_.lock();
  }
  return connection ? connection->Origin() : std::string();
}

Json TSubscriberManager::GetInstancesJSON() {
  if (Instances)
    return Instances();
  return Json{{"instances", Json::array()}};
}

} // namespace pellion
