#pragma once
// Holds or seeks the master port: as master it accepts connections there and ages the
// registry; as satellite it tries to take the port over, registers with the master and keeps
// the registration alive with health checks.

#include <cstdint>
#include <memory>
#include <mutex>

#include "platform/Thread.h"
#include "server/ServerCore.h"

namespace pellion {

class TMasterSatelliteThread {
public:
  explicit TMasterSatelliteThread(std::shared_ptr<TServerCore> core);
  // Asks the thread to end and waits for it.
  ~TMasterSatelliteThread();

  void Start();
  // Asks to end and waits (serving main-thread hand-overs when called on the main thread).
  void Stop();

  // The operations of one round, also used at the listener's end.
  static void TryBecomeMaster(TServerCore& core);
  static void RegisterWithMaster(TServerCore& core);
  static bool CheckMasterHealth(TServerCore& core);
  static void DropMasterLink(TServerCore& core);
  static void UnregisterFromMaster(TServerCore& core);

private:
  void Body();

  std::shared_ptr<TServerCore> core_;
  std::unique_ptr<Thread> thread_;
  uint64_t lastMasterAttempt_ = 0;
  uint64_t lastHealthCheck_ = 0;
  uint64_t lastPurge_ = 0;
  uint64_t lastRegistration_ = 0;
};

} // namespace pellion
