#pragma once
// What the listener shares with its connection threads and its master/satellite thread. Each of
// them holds it by shared_ptr, so a thread that outlives the listener's shutdown wait still finds
// it intact; once stopping, its hand-overs to the main thread no longer run.

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "platform/InputLimits.h"
#include "platform/JsonWriter.h"
#include "platform/net/HttpHead.h"
#include "platform/net/Socket.h"
#include "platform/net/Tls.h"
#include "server/AppInstanceManager.h"
#include "server/ConnectAnswer.h"

namespace pellion {

class IWebSocketConnection;
class THTTPSServerThread;

enum class TServerStatus : int { Waiting = 0, Listening = 1, Downloading = 2 };

// Events of the server; each runs on the main thread (blocking hand-over, except the status of
// binary messages, which is queued).
struct TServerEvents {
  // Accept the WebSocket? `firstText`, when not empty, goes out as the first frame. An answer
  // that comes later is waited for on the connection's thread; a page that leaves meanwhile is
  // closed without a reply.
  std::function<TConnectAnswer(const std::string& origin,
                               const std::shared_ptr<IWebSocketConnection>& connection,
                               std::string& firstText)>
      OnConnect;
  std::function<void(TServerStatus status)> OnStatus;
  std::function<void(bool isMaster)> OnInstanceType;
  // The master port is held by a program that is not an agent (why, as a sentence), or no
  // longer (empty): no page reaches the agent there meanwhile.
  std::function<void(const std::string& problem)> OnMasterPortProblem;
  std::function<void(const std::string& line)> OnLog;
  std::function<void(const HttpRequestHead& request)> OnRequestHeaders;
};

class TServerCore : public std::enable_shared_from_this<TServerCore> {
public:
  TServerCore(int masterPort, TServerEvents events);

  const int MasterPort;
  const TServerEvents Events;
  TUserInfo OwnUser;
  std::atomic<int> OwnPort{0};
  // Set before the threads start, not changed afterwards.
  bool TlsSwitch = true;
  std::shared_ptr<const TlsServerContext> TlsContext; // nullptr: TLS connections are closed

  // Hand-overs to the main thread; false (not run) once the listener is stopping.
  bool InvokeOnMain(const std::function<void()>& fn);
  void PostOnMain(std::function<void()> fn);
  void Log(const std::string& line);
  void ReportStatus(TServerStatus status, bool queued);

  void BeginStopping() { stopping_.store(true); }
  bool Stopping() const { return stopping_.load(); }

  // Connections that have not finished their upgrade or their first registration frame: at
  // most kMaxHandshakes at once, so that half-open connections cannot take every thread and
  // descriptor. When all are taken the oldest gives way to the new one: a program that keeps
  // renewing half-open connections cannot lock pages out, since a page finishes its upgrade
  // long before that many newer connections arrive.
  void BeginHandshake(THTTPSServerThread& connection);
  // Once done, or when the connection ends; before its socket closes.
  void EndHandshake(const THTTPSServerThread& connection);

  // Connection threads. On the master port the connection's first byte decides what it speaks.
  // At kMaxConnections a new connection takes the place of the oldest one still in its
  // handshake, or is refused (closed at once; one log line for a run of refusals).
  void StartConnection(std::unique_ptr<TcpSocket> socket, bool tls, bool onMasterPort = false);
  void MasterPortAccept(std::unique_ptr<TcpSocket> socket);
  // Also asks for the memory the connection held to be given back (TrimIfDue).
  void RemoveClient(const THTTPSServerThread* connection);
  // Gives freed memory back to the system when a connection ended since the last time and
  // kTrimPause has passed; called by the listening thread between accepts.
  void TrimIfDue();
  void TerminateClients();
  size_t ClientCount() const;

  // Master state.
  bool IsMaster() const;
  void SetMaster(bool isMaster);
  bool Registered() const;
  void SetRegistered(bool registered);
  // Why the registration with the master port's holder failed because that holder is not an
  // agent; empty once that has ended (registered, or master). The beginning of such a problem is
  // logged once with the port and the reason and reported to the main form; so is its end.
  void SetMasterPortProblem(const std::string& reason);

  // The registry: changes only on the master.
  void RegistryAdd(int32_t port, const TUserInfo& userInfo);
  void RegistryRemovePort(int32_t port, const std::string& uid);
  bool RegistryTouch(const std::string& uid);
  void RegistryPurge(uint64_t maxAgeMs);
  void RegistryReset(); // the registry holds only this instance, never expiring

  Json GetInstancesJSON() const;
  // The instance of the user whose socket is the peer of this connection.
  Json GetWorkerInstanceJSON(const TcpEndpoint& peer, const TcpEndpoint& local) const;

  // Sockets of the master/satellite machinery.
  TcpSocket MasterSocket;
  std::mutex LinkMutex;
  std::unique_ptr<TcpSocket> Link; // under LinkMutex

private:
  std::atomic<bool> stopping_{false};
  std::mutex handshakesMutex_;
  std::deque<THTTPSServerThread*> handshakes_; // oldest first; each still has its socket open
  bool refusing_ = false;                      // under handshakesMutex_: a run of refusals
  std::atomic<bool> trimWanted_{false};
  uint64_t lastTrimMs_ = 0;               // the listening thread's own
  mutable std::shared_mutex clientsLock_; // clients and registry
  std::vector<std::shared_ptr<THTTPSServerThread>> clients_;
  TAppInstanceManager registry_;
  mutable std::mutex flagsMutex_;
  bool isMaster_ = false;
  bool registered_ = false;
  std::string masterPortProblem_; // under flagsMutex_
};

} // namespace pellion
