/*
 * Runs a background loop about every 10 ms that either acts as master or seeks the master. As
 * master, it purges the registry every 8 s and accepts every pending master-port connection.
 * Otherwise it tries to take the port every 3 s. If still not master, it either health-checks its
 * link every 2 s or retries registration every 2 s. The static operations share the core's Link
 * under LinkMutex, and the Registered flag follows whether that link exists.
 */
#include "server/MasterSatelliteThread.h"

#include <chrono>

#include "platform/InputLimits.h"
#include "platform/MainThread.h"
#include "server/RegistrationProtocol.h"
#include "server/SocketUtils.h"

namespace pellion {

namespace {
// These are intervals in ms, compared against MonotonicMs minus the last* fields. Those fields
// start at 0.
constexpr uint64_t kPurgeEveryMs = 8000;
constexpr uint64_t kMasterAttemptEveryMs = 3000;
constexpr uint64_t kHealthCheckEveryMs = 2000;
constexpr uint64_t kRegistrationEveryMs = 2000;

bool Contains(const std::string& text, const char* part) {
  return text.find(part) != std::string::npos;
}
} // namespace

TMasterSatelliteThread::TMasterSatelliteThread(std::shared_ptr<TServerCore> core)
    : core_(std::move(core)) {}

TMasterSatelliteThread::~TMasterSatelliteThread() {
  Stop();
}

void TMasterSatelliteThread::Start() {
  // The lambda captures this, so the destructor calls Stop to join the thread before the members
  // go away.
  thread_ = std::make_unique<Thread>([this] { Body(); });
}

void TMasterSatelliteThread::Stop() {
  if (!thread_)
    return;
  thread_->RequestTerminate();
  JoinServingMainThread(*thread_);
  thread_.reset();
}

void TMasterSatelliteThread::Body() {
  TServerCore& core = *core_;
  Thread& self = *Thread::Current();
  while (!self.TerminateRequested()) {
    uint64_t now = MonotonicMs();
    if (core.IsMaster()) {
      if (now - lastPurge_ >= kPurgeEveryMs) {
        lastPurge_ = now;
        core.RegistryPurge(kMaxInstanceAgeMs);
      }
      // Everything waiting is taken in one round: a burst of connections must not queue a page
      // behind it.
      while (core.MasterSocket.Listening() && !self.TerminateRequested()) {
        // A null result ends this round of accepting.
        auto socket = core.MasterSocket.Accept(0);
        if (!socket)
          break;
        core.MasterPortAccept(std::move(socket));
      }
    } else {
      if (now - lastMasterAttempt_ >= kMasterAttemptEveryMs) {
        lastMasterAttempt_ = now;
        TryBecomeMaster(core);
      }
      // The attempt above may just have made this instance master, so registration is skipped
      // then.
      if (!core.IsMaster()) {
        if (core.Registered()) {
          if (now - lastHealthCheck_ >= kHealthCheckEveryMs) {
            lastHealthCheck_ = now;
            if (!CheckMasterHealth(core))
              DropMasterLink(core);
          }
        } else if (now - lastRegistration_ >= kRegistrationEveryMs) {
          lastRegistration_ = now;
          RegisterWithMaster(core);
        }
      }
    }
    // This paces the rounds at about 10 ms while still checking for a terminate request.
    self.WaitForTerminate(std::chrono::milliseconds(10));
  }
}

void TMasterSatelliteThread::TryBecomeMaster(TServerCore& core) {
  if (core.Stopping())
    return;
  auto port = static_cast<uint16_t>(core.MasterPort);
  {
    // With address reuse the probe passes over TIME_WAIT entries of an old master's
    // connections, and still fails while a socket listens on the port.
    TcpSocket probe;
    // A failed bind means something still holds the port, so the instance stays a satellite. The
    // probe closes at the end of this scope, before the master socket binds.
    if (!probe.Bind(port, true))
      return;
  }
  // About to hold the port itself, it drops the link to the old master.
  DropMasterLink(core);
  if (!core.MasterSocket.Bind(port, true))
    return;
  if (!core.MasterSocket.Listen()) {
    // The socket is closed so the next attempt starts from a fresh bind.
    core.MasterSocket.CloseForced();
    return;
  }
  core.RegistryReset();
  core.SetMaster(true);
}

void TMasterSatelliteThread::RegisterWithMaster(TServerCore& core) {
  // A failed attempt therefore leaves no link and Registered false.
  DropMasterLink(core);
  auto link = std::make_unique<TcpSocket>();
  if (!link->Connect(TcpSocket::kLoopback, static_cast<uint16_t>(core.MasterPort),
                     kRegisterConnectMs))
    return; // nobody listens there: the port is taken over next
  // Something listens on the master port; an agent answers a registration at once.
  std::string reply;
  if (!TSocketJSONHelper::SendMessage(link.get(), RegInstanceText(core.OwnPort, core.OwnUser))) {
    core.SetMasterPortProblem("it did not take the registration");
    return;
  }
  if (!link->WaitReadable(kRegisterReplyMs)) {
    core.SetMasterPortProblem("it did not answer within " + std::to_string(kRegisterReplyMs) +
                              " ms");
    return;
  }
  // An agent's reply must contain "status":"ok". Otherwise the link is destroyed when it goes out
  // of scope.
  if (!TSocketJSONHelper::ReceiveMessage(link.get(), reply, 0, kRegisterReplyMs) ||
      !Contains(reply, R"("status":"ok")")) {
    core.SetMasterPortProblem("its answer is not an agent's");
    return; // the link closes here
  }
  {
    // Link is also used by the health check and by unregistering, so it is set under the mutex.
    std::lock_guard<std::mutex> lock(core.LinkMutex);
    core.Link = std::move(link);
  }
  core.SetRegistered(true);
}

bool TMasterSatelliteThread::CheckMasterHealth(TServerCore& core) {
  // The lock stays held across send and receive so no other user interleaves on the link. It is
  // released before DropMasterLink, which takes the same mutex.
  std::unique_lock<std::mutex> lock(core.LinkMutex);
  if (!core.Link)
    return false;
  std::string reply;
  bool answered =
      core.Link->Connected() &&
      TSocketJSONHelper::SendMessage(core.Link.get(), CheckHealthText(core.OwnUser.Uid)) &&
      TSocketJSONHelper::ReceiveMessage(core.Link.get(), reply, 0, kHealthReplyMs);
  lock.unlock();
  // A reply containing "removed" fails even if it also contains "ok".
  if (answered && !Contains(reply, R"("status":"removed")") && Contains(reply, R"("status":"ok")"))
    return true;
  DropMasterLink(core);
  return false;
}

void TMasterSatelliteThread::DropMasterLink(TServerCore& core) {
  std::unique_ptr<TcpSocket> link;
  {
    std::lock_guard<std::mutex> lock(core.LinkMutex);
    // The link is taken out under the lock and closed outside it, so a graceful close of up to
    // 1000 ms does not hold the mutex.
    link = std::move(core.Link);
  }
  if (link && link->Connected())
    link->CloseGraceful(1000);
  core.SetRegistered(false);
}

void TMasterSatelliteThread::UnregisterFromMaster(TServerCore& core) {
  if (core.IsMaster() || core.OwnPort == 0)
    return;
  std::string text = UnregInstanceText(core.OwnPort);
  {
    std::lock_guard<std::mutex> lock(core.LinkMutex);
    // A registered link is reused. Otherwise a fresh connection sends the text, and the result of
    // either send is not checked.
    if (core.Registered() && core.Link) {
      TSocketJSONHelper::SendMessage(core.Link.get(), text);
      return;
    }
  }
  TcpSocket socket;
  if (socket.Connect(TcpSocket::kLoopback, static_cast<uint16_t>(core.MasterPort),
                     kUnregisterConnectMs))
    TSocketJSONHelper::SendMessage(&socket, text);
}

} // namespace pellion
