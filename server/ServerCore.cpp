/*
 * Holds the state shared by the listener, connection threads and the master/satellite thread. The
 * client list and instance registry sit under one shared mutex, the handshake queue under a second
 * mutex, and the master flags under a third. Events reach the main thread through InvokeOnMain
 * (blocking) or PostOnMain (queued); neither runs callbacks once BeginStopping has been called.
 * Connections enter through StartConnection, which applies kMaxConnections and joins the handshake
 * queue, and leave through RemoveClient, which marks memory for TrimIfDue.
 */
#include "server/ServerCore.h"

#include <algorithm>

#include "platform/Allocator.h"
#include "platform/InputLimits.h"
#include "platform/MainThread.h"
#include "server/ServerThread.h"
#include "server/SocketUtils.h"

namespace pellion {

TServerCore::TServerCore(int masterPort, TServerEvents events)
    : MasterPort(masterPort), Events(std::move(events)) {
  // Filled once; RegistryReset enters this user as the instance's own.
  TSocketJSONHelper::GetCurrentUserInfo(OwnUser);
}

bool TServerCore::InvokeOnMain(const std::function<void()>& fn) {
  if (Stopping())
    return false;
  // Without a main thread the call runs at once on the caller's thread.
  if (!HasMainThread()) {
    fn();
    return true;
  }
  // Stopping is checked again when the call runs, since stopping may begin while it waits.
  return GetMainThread().Invoke([this, fn] {
    if (!Stopping())
      fn();
  });
}

void TServerCore::PostOnMain(std::function<void()> fn) {
  if (Stopping())
    return;
  if (!HasMainThread()) {
    fn();
    return;
  }
  // A queued call keeps the core alive until it has run.
  GetMainThread().Post([self = shared_from_this(), fn = std::move(fn)] {
    // Checked again at run time, since the queued call may run long after posting.
    if (!self->Stopping())
      fn();
  });
}

void TServerCore::Log(const std::string& line) {
  // Capturing line by reference relies on InvokeOnMain blocking until the call has run.
  if (Events.OnLog)
    InvokeOnMain([&] { Events.OnLog(line); });
}

void TServerCore::ReportStatus(TServerStatus status, bool queued) {
  if (!Events.OnStatus)
    return;
  if (queued)
    PostOnMain([this, status] { Events.OnStatus(status); });
  else
    InvokeOnMain([&] { Events.OnStatus(status); });
}

void TServerCore::BeginHandshake(THTTPSServerThread& connection) {
  std::lock_guard<std::mutex> lock(handshakesMutex_);
  // The oldest handshake gives way and leaves the queue before the new one is added, so the queue
  // never grows past kMaxHandshakes.
  if (handshakes_.size() >= static_cast<size_t>(kMaxHandshakes)) {
    handshakes_.front()->GiveWay();
    handshakes_.pop_front();
  }
  handshakes_.push_back(&connection);
}

void TServerCore::EndHandshake(const THTTPSServerThread& connection) {
  std::lock_guard<std::mutex> lock(handshakesMutex_);
  // The connection may already have left the queue by giving way; then nothing happens.
  auto found = std::find(handshakes_.begin(), handshakes_.end(), &connection);
  if (found != handshakes_.end())
    handshakes_.erase(found);
}

void TServerCore::StartConnection(std::unique_ptr<TcpSocket> socket, bool tls, bool onMasterPort) {
  if (Stopping())
    return;
  // At the limit a connection still in its handshake gives way; only when none is left is the new
  // socket closed.
  if (ClientCount() >= static_cast<size_t>(kMaxConnections)) {
    bool refuse = false, logLine = false;
    {
      std::lock_guard<std::mutex> lock(handshakesMutex_);
      if (!handshakes_.empty()) {
        handshakes_.front()->GiveWay(); // as at kMaxHandshakes: a page finishes its upgrade
        handshakes_.pop_front();
      } else {
        refuse = true;
        // Only the first refusal of a run is logged.
        logLine = !refusing_;
        refusing_ = true;
      }
    }
    if (refuse) {
      socket->CloseForced();
      if (logLine)
        Log("Connections refused: " + std::to_string(kMaxConnections) +
            " connections are served already");
      return;
    }
  }
  {
    std::lock_guard<std::mutex> lock(handshakesMutex_);
    // Any accepted connection ends the run, so the next refusal is logged again.
    refusing_ = false; // taken on again: the next refusal starts a new run
  }
  // The thread keeps the core alive: connection threads may outlive the listener's wait.
  auto connection = std::make_shared<THTTPSServerThread>(
      std::shared_ptr<TServerCore>(shared_from_this()), std::move(socket), tls);
  connection->OnMasterPort = onMasterPort;
  {
    std::unique_lock<std::shared_mutex> lock(clientsLock_);
    clients_.push_back(connection);
  }
  // Queued before Start, so the thread cannot call EndHandshake before its entry exists.
  BeginHandshake(*connection);
  connection->Start();
}

void TServerCore::MasterPortAccept(std::unique_ptr<TcpSocket> socket) {
  // The first byte is waited for on the connection's own thread: a silent client must not
  // hold up the accepts behind it.
  StartConnection(std::move(socket), TlsSwitch, true);
}

void TServerCore::RemoveClient(const THTTPSServerThread* connection) {
  {
    std::unique_lock<std::shared_mutex> lock(clientsLock_);
    std::erase_if(clients_, [connection](const auto& item) { return item.get() == connection; });
  }
  trimWanted_.store(true);
}

void TServerCore::TrimIfDue() {
  const uint64_t now = MonotonicMs();
  // The subtraction is unsigned. With lastTrimMs_ at 0, the first trim is due once now reaches
  // kTrimPause.
  if (!trimWanted_.load() || now - lastTrimMs_ < static_cast<uint64_t>(kTrimPause.count()))
    return;
  trimWanted_.store(false);
  lastTrimMs_ = now;
  ReleaseFreedMemory();
}

void TServerCore::TerminateClients() {
  std::unique_lock<std::shared_mutex> lock(clientsLock_);
  // Only asks each connection to end; entries leave through RemoveClient.
  for (const auto& client : clients_)
    client->RequestTerminate();
}

size_t TServerCore::ClientCount() const {
  std::shared_lock<std::shared_mutex> lock(clientsLock_);
  return clients_.size();
}

bool TServerCore::IsMaster() const {
  std::lock_guard<std::mutex> lock(flagsMutex_);
  return isMaster_;
}

void TServerCore::SetMaster(bool isMaster) {
  {
    std::lock_guard<std::mutex> lock(flagsMutex_);
    isMaster_ = isMaster;
  }
  // Becoming master ends any master-port problem.
  if (isMaster)
    SetMasterPortProblem("");
  if (Events.OnInstanceType)
    InvokeOnMain([&] { Events.OnInstanceType(isMaster); });
}

bool TServerCore::Registered() const {
  std::lock_guard<std::mutex> lock(flagsMutex_);
  return registered_;
}

void TServerCore::SetRegistered(bool registered) {
  {
    std::lock_guard<std::mutex> lock(flagsMutex_);
    registered_ = registered;
  }
  if (registered)
    SetMasterPortProblem("");
}

void TServerCore::SetMasterPortProblem(const std::string& reason) {
  std::string problem;
  if (!reason.empty())
    problem = "Port " + std::to_string(MasterPort) +
              " is held by another program, not by an agent (" + reason +
              "): pages cannot connect there";
  {
    // One report when the problem begins (whatever reason a later round finds) and one when it
    // ends.
    std::lock_guard<std::mutex> lock(flagsMutex_);
    // Only a change between no problem and a problem is reported; a new reason during an existing
    // problem is dropped.
    if (problem.empty() == masterPortProblem_.empty())
      return;
    masterPortProblem_ = problem;
  }
  if (!problem.empty())
    Log(problem);
  // The end of a problem is reported with empty text.
  if (Events.OnMasterPortProblem)
    InvokeOnMain([&] { Events.OnMasterPortProblem(problem); });
}

void TServerCore::RegistryAdd(int32_t port, const TUserInfo& userInfo) {
  std::unique_lock<std::shared_mutex> lock(clientsLock_);
  // IsMaster takes flagsMutex_ while clientsLock_ is held; on a non-master the change is ignored.
  if (IsMaster())
    registry_.AddOrUpdate(userInfo, port, false);
}

void TServerCore::RegistryRemovePort(int32_t port, const std::string& uid) {
  std::unique_lock<std::shared_mutex> lock(clientsLock_);
  if (IsMaster())
    registry_.RemoveByPortAndUid(port, uid);
}

bool TServerCore::RegistryTouch(const std::string& uid) {
  std::unique_lock<std::shared_mutex> lock(clientsLock_);
  return IsMaster() && registry_.Touch(uid);
}

void TServerCore::RegistryPurge(uint64_t maxAgeMs) {
  std::unique_lock<std::shared_mutex> lock(clientsLock_);
  if (IsMaster())
    registry_.Purge(maxAgeMs);
}

void TServerCore::RegistryReset() {
  std::unique_lock<std::shared_mutex> lock(clientsLock_);
  // Runs whether or not this instance is master; the own entry is marked never to expire.
  registry_.Clear();
  registry_.AddOrUpdate(OwnUser, OwnPort, true);
}

Json TServerCore::GetInstancesJSON() const {
  std::shared_lock<std::shared_mutex> lock(clientsLock_);
  return registry_.ToJSON();
}

Json TServerCore::GetWorkerInstanceJSON(const TcpEndpoint& peer, const TcpEndpoint& local) const {
  try {
    std::string uid = TSocketJSONHelper::GetUidTextOfConnection(peer, local);
    // A peer whose uid cannot be found gets this instance's port with an empty user and domain; a
    // known uid without an entry gets an empty object.
    if (uid.empty())
      return Json{{"user", ""}, {"domain", ""}, {"port", OwnPort.load()}};
    std::shared_lock<std::shared_mutex> lock(clientsLock_);
    TUserInfo user;
    if (!registry_.FindByUid(uid, user))
      return Json::object();
    return Json{
        {"user", user.UserName}, {"domain", user.Domain}, {"port", registry_.PortOfUid(uid)}};
  } catch (const std::exception&) {
    // Any exception gives user "ERROR" together with the peer's port.
    return Json{{"user", "ERROR"}, {"domain", ""}, {"port", peer.port}};
  }
}

} // namespace pellion
