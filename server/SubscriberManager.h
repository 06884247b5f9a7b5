#pragma once
// The dispatcher of one WebSocket connection: decodes each message, creates the handler of its
// type, keeps it under its request id while it lives, routes follow-up messages to it and sends
// every reply in the envelope the page expects.
//
// Lifetime: the connection's event callbacks hold the dispatcher; handlers observe it weakly.
// When the connection ends (OnClose) the dispatcher stops sending and frees its handlers, on the
// connection's thread: a handler retired meanwhile is freed there too.

#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "server/MessageEnvelope.h"
#include "server/Subscriber.h"

namespace pellion {

class IWebSocketConnection;
class TEventLog;
class THandlerRouter;

class TSubscriberManager : public SubscriberManager,
                           public std::enable_shared_from_this<TSubscriberManager> {
public:
  using InstancesSource = std::function<Json()>;

  // Hooks the connection's message and close events; the creator then sets Instances. Without
  // an event log of its own the dispatcher logs to the process's log. The router picks the
  // handler of each new request; without one only the server's own small queries are served.
  static std::shared_ptr<TSubscriberManager>
  Create(TMainForm* ownerForm, std::shared_ptr<TEventLog> eventLog,
         const std::shared_ptr<IWebSocketConnection>& connection,
         std::shared_ptr<const THandlerRouter> router = nullptr);
  ~TSubscriberManager() override;

  // The listening thread's instance list (get_app_instances); empty list when unset.
  InstancesSource Instances;

  // Serves new requests through another router from now on.
  void RouteTo(std::shared_ptr<const THandlerRouter> router);

  // Which handler serves a new request: the router's, unless a test installs its own.
  std::function<std::shared_ptr<TSubscriber>(const std::shared_ptr<SubscriberManager>&,
                                             int typeCode, const std::string& id, Json data)>
      TextHandlerFactory;
  std::function<std::shared_ptr<TSubscriber>(const std::shared_ptr<SubscriberManager>&, int kind,
                                             const std::string& id, std::shared_ptr<TStream>)>
      BinaryHandlerFactory;
  // Test seam: run by Finish on its caller's thread just after its step under the send lock, so
  // that a test can close the connection exactly there (a handler not retired by then would be
  // missed by the close and freed by whichever thread lets go of the dispatcher last).
  std::function<void()> AfterFinishStep;

  void HandleBinaryMessage(std::shared_ptr<TMemoryStream> message) override;
  void HandleTextMessage(const std::string& text) override;
  int GetMessageType(const Json& message) override;
  int GetBinaryMessageType(TStream& message) override;
  void SetSessionCertificate(std::shared_ptr<const TSessionCertificate> certificate) override;
  std::shared_ptr<const TSessionCertificate> GetSessionCertificate() override;
  void SendData(const std::string& id, const Json& data) override;
  void SendDataText(const std::string& id,
                    const std::function<void(std::string& reply)>& writeData) override;
  void SendBinary(const std::string& id, const std::vector<uint8_t>& bytes) override;
  void SendIdOnlyBinary(const std::string& id) override;
  void SendBinaryFile(const std::string& id, TReplyFile&& file) override;
  void SendError(const std::string& id, const std::string& text, bool last) override;
  void Finish(const std::string& id) override;
  std::string DecryptFilePassword(const std::string& encrypted) override;
  TMainForm* GetOwnerForm() override { return ownerForm_; }
  std::string GetOrigin() override;
  Json GetInstancesJSON() override;
  bool PageGone() override;
  bool FollowUpSentAhead(const std::string& id, std::string_view word,
                         const std::function<bool(const Json& data)>& match) override;
  void SendQueuedReplies() override;
  std::shared_ptr<TConnectionBacklog> ConnectionBacklog() override { return backlog_; }

  // Frees the handlers retired by Finish.
  void FreeFinishedSubscribers();
  // The connection has ended: nothing is sent any more and every handler is freed.
  void HandleConnectionClosed();

  // Number of live handlers (tests, diagnostics).
  size_t LiveHandlerCount();

private:
  TSubscriberManager(TMainForm* ownerForm, std::shared_ptr<TEventLog> eventLog,
                     const std::shared_ptr<IWebSocketConnection>& connection,
                     std::shared_ptr<const THandlerRouter> router);
  // The connection while replies may be sent, else null.
  std::shared_ptr<IWebSocketConnection> OpenConnection();
  // A message a budget refused: an error reply by its id, else the connection's close.
  void AnswerRefusal(const EMessageOverBudget& refused);
  std::shared_ptr<TSubscriber> FindLive(const std::string& id);
  void AddLive(const std::string& id, std::shared_ptr<TSubscriber> handler);
  void SendText(const std::string& text);
  // The payload followed by the id, also for no payload.
  void SendBinaryFrame(const std::string& id, const std::vector<uint8_t>& bytes);

  std::shared_ptr<const THandlerRouter> router_;
  TMainForm* ownerForm_;
  std::shared_ptr<TEventLog> eventLog_;

  // State lock: closing and the connection reference. Never held while taking the send lock.
  std::mutex stateLock_;
  bool closing_ = false;
  std::weak_ptr<IWebSocketConnection> connection_;
  const std::shared_ptr<TConnectionBacklog> backlog_; // the connection's, also after it ended
  std::shared_ptr<const TSessionCertificate> sessionCertificate_;

  // Send lock: one reply at a time, and the live-handler map.
  std::recursive_mutex sendLock_;
  std::unordered_map<std::string, std::shared_ptr<TSubscriber>> liveHandlers_;

  // Taken after the send lock where both are held.
  std::recursive_mutex finishedLock_;
  std::vector<std::shared_ptr<TSubscriber>> finishedHandlers_;
};

// The error reply texts of the envelope.
extern const char* const NoIdErrorText;
extern const char* const UnsupportedErrorText;

} // namespace pellion
