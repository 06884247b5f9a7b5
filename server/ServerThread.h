#pragma once
// The agent's local server: the listening thread on the instance's own port (the master port
// is served through the master/satellite thread) and one thread per accepted connection, which
// speaks TLS or plain HTTP, upgrades to WebSocket and carries messages to and from the
// connection's dispatcher.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/MemoryBudget.h"
#include "platform/SpareBuffer.h"
#include "platform/Stream.h"
#include "platform/Thread.h"
#include "platform/net/ByteChannel.h"
#include "platform/net/HttpHead.h"
#include "platform/net/WebSocketSession.h"
#include "server/ServerCore.h"
#include "server/WebSocketConnection.h"

namespace pellion {

class TMasterSatelliteThread;

struct TPendingMessage {
  bool IsText = true;
  std::string Text;
  std::vector<uint8_t> Data;
  std::function<void()> Sent;             // run once written or dropped
  std::shared_ptr<IMessageSource> Source; // a binary message read while it is sent
  size_t Counted = 0;   // bytes counted in the connection's backlog until written or dropped
  TMemoryCharge Charge; // the same bytes in the agent's memory budget
};

// Live connection threads of the process.
int LiveConnectionThreads();

class THTTPSServerThread : public IWebSocketConnection,
                           public std::enable_shared_from_this<THTTPSServerThread> {
public:
  THTTPSServerThread(std::shared_ptr<TServerCore> owner, std::unique_ptr<TcpSocket> socket,
                     bool tls);
  ~THTTPSServerThread() override;

  // Set by the accept logic before Start: the first byte decides between registration frames,
  // TLS and plain HTTP, whatever the TLS switch says.
  bool OnMasterPort = false;

  // Runs the connection on a thread of its own, which ends it and lets go of it.
  void Start();
  void RequestTerminate();
  // Ends a connection still in its handshake at once, from another thread. Called by the core
  // under its handshake lock, while the socket is surely still open.
  void GiveWay();
  bool TerminateRequested() const { return terminate_.load(); }

  void SendText(const std::string& text) override;
  void SendBinary(const std::vector<uint8_t>& bytes) override;
  void SendBinarySource(std::shared_ptr<IMessageSource> source) override;
  void SendTextNotifying(std::string text, std::function<void()> sent) override;
  std::string RequestPath() const override { return requestPath_; }
  std::string Origin() const override { return origin_; }
  int PeerPort() const override { return peer_.port; }
  TcpEndpoint PeerEndpoint() const override { return peer_; }
  TcpEndpoint LocalEndpoint() const override { return local_; }
  bool PeerGone() const override;
  bool TextArrivedMeanwhile(const std::function<bool(const std::string& text)>& match) override;
  void SendQueuedMeanwhile() override;
  void CloseForMessage(uint16_t code, const std::string& reason) override;
  void Nudge() override { Wake(); }

  size_t PendingCount() const;
  // Times the connection stopped reading the page because its backlog was full.
  int ReadingHolds() const { return readingHolds_.load(); }
  // Passes of the connection loop so far: an idle page makes none.
  uint64_t Passes() const { return passes_.load(); }

private:
  void Run();
  // The master port's look at the first byte; false: close at once.
  bool DecideByFirstByte();
  void RunRegistration();
  void RunBrowser();
  bool ProcessIncoming();
  bool ReadRequestHead();
  bool HandleRequestHead(std::vector<uint8_t> rest);
  bool WebSocketEstablished();
  // Runs `step` on the main thread; false when it did not run (the server is stopping) or
  // raised (logged).
  bool RunOnMain(const std::function<void()>& step);
  // The deferred answer; nothing when the page left or the thread is to end first.
  std::optional<bool> WaitForAnswer(TDeferredAnswer& later);
  void HandleBinaryPiece(const uint8_t* data, size_t count, bool final, uint64_t sizeHint);
  // A data frame's payload, charged to the agent's memory before it is read; false refuses it.
  bool ChargeFrame(uint64_t length);
  // Brings the backlog and the memory charge of the answers owed to the page's control frames
  // to what the session holds now.
  void CountControlOwed() noexcept;
  // How long the loop may wait for the page with nothing to do: no longer than the next step
  // that is due by time (a deadline, a spare buffer's release); else until woken.
  int IdleWaitMs() const;
  void HandleAlerts();
  void LogEnd(const char* what) noexcept;
  void FlushPending();
  // Ends the connection loop's wait (a reply queued from another thread, the backlog drained).
  void Wake();
  void SendDirect(const TPendingMessage& message);
  void EndIfMessageBroken();
  bool WriteAll(const std::string& bytes);
  void Queue(TPendingMessage message);
  void SetStatus(TServerStatus status);
  // Stops the page's requests (sends, links) once its connection is over.
  void EndRequests();
  void Finish();
  void LeaveHandshake();
  // No graceful close for a peer that stalls: it would hold the thread on.
  void CloseNow();
  bool OnConnectionThread() const { return std::this_thread::get_id() == threadId_.load(); }

  std::shared_ptr<TServerCore> owner_;
  std::unique_ptr<TcpSocket> socket_;
  bool tls_;
  bool firstByteKnown_ = false;
  bool registration_ = false; // the connection carries registration frames
  TcpEndpoint peer_, local_;
  std::atomic<std::thread::id> threadId_{};
  std::atomic<bool> terminate_{false};
  int wakeFd_ = -1; // eventfd: a reply queued from another thread ends the wait early

  std::unique_ptr<ByteChannel> channel_;
  HttpHeadParser headParser_;
  std::unique_ptr<WebSocketSession> webSocket_;
  std::string requestPath_;
  std::string origin_;
  bool accepted_ = false;
  bool processing_ = false; // the connection thread's own: set while incoming data is handled
  bool endRequested_ = false;
  uint64_t startedAt_ = 0;
  uint64_t closeSentAt_ = 0;
  TServerStatus status_ = TServerStatus::Listening;
  std::shared_ptr<TMemoryStream> message_;
  // The incoming message's frames in the agent's memory budget, until it has been handled (a
  // binary message's until its last holder lets go of it).
  TMemoryCharge messageCharge_{TMemoryBudget::Agent()};
  // The answers owed to the page's control frames, as counted in the backlog and the budget.
  size_t controlCounted_ = 0;
  TMemoryCharge controlCharge_{TMemoryBudget::Agent()};
  // A close asked for by the dispatcher (CloseForMessage), sent after the message's handling.
  bool releaseAfterPass_ = false; // a large message was handled in this pass
  uint16_t closeCode_ = 0;
  std::string closeReason_;
  // The largest freed buffer of a large message, for the next one.
  std::shared_ptr<SpareBuffer> spare_ = std::make_shared<SpareBuffer>();

  std::atomic<int> readingHolds_{0};
  std::atomic<uint64_t> passes_{0};
  mutable std::mutex pendingMutex_;
  std::deque<TPendingMessage> pending_;
};

class THTTPSServerListeningThread {
public:
  explicit THTTPSServerListeningThread(int masterPort);
  // Stops everything (Stop).
  ~THTTPSServerListeningThread();
  THTTPSServerListeningThread(const THTTPSServerListeningThread&) = delete;
  THTTPSServerListeningThread& operator=(const THTTPSServerListeningThread&) = delete;

  // Settings, set before Start.
  std::string ApplicationFolder;
  bool UseTLS = true;           // "UseSSL": TLS on the own port
  TlsVersionSet SslTlsVersions; // empty: OpenSSL's defaults
  std::string CipherSuites;     // comma list of suite names; empty: OpenSSL's defaults
  std::shared_ptr<const TlsCredentials> CertStorage; // none: TLS connections are closed

  // Events, set before Start; all run on the main thread.
  TServerEvents Events;

  void Start();
  // Stops the threads: waits for the listener's own threads, asks every connection to end and
  // waits up to 5000 ms for them (serving main-thread hand-overs meanwhile when called there).
  void Stop();

  int MasterPort() const { return masterPort_; }
  int OwnPort() const;
  bool IsMaster() const;
  size_t ConnectionCount() const;

  Json GetInstancesJSON() const;
  Json GetWorkerInstanceJSON(const IWebSocketConnection& connection) const;

private:
  void Body();

  const int masterPort_;
  std::shared_ptr<TServerCore> core_;
  std::unique_ptr<Thread> thread_;
  std::mutex satelliteMutex_;
  std::unique_ptr<TMasterSatelliteThread> satellite_;
  bool stopped_ = false;
};

} // namespace pellion
