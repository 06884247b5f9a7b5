#pragma once
// A private system bus (dbus-daemon with a system-type configuration in a folder of its own)
// that this process's DBUS_SYSTEM_BUS_ADDRESS names, optionally with the BlueZ mock on it.
// Stops exactly the processes it started. The D-Bus library reads the bus address once per
// process: start one bus before the first D-Bus call and keep it for the whole program.

#include <memory>
#include <string>
#include <vector>

#include "support/ChildProcess.h"
#include "support/TestSupport.h"

namespace pellion::test {

class BluezMock {
public:
  // Starts the bus only.
  BluezMock();
  ~BluezMock();
  BluezMock(const BluezMock&) = delete;
  BluezMock& operator=(const BluezMock&) = delete;

  // Starts the mock service with adapter hci0 and the devices ("ADDRESS=NAME", or "ADDRESS"
  // for one without a name); throws when it does not come up.
  void StartService(const std::vector<std::string>& devices);
  void StopService();
  // The adapter introspects with these child names from now on, whatever devices exist.
  void SetAdapterChildren(const std::vector<std::string>& names);

private:
  TempDir folder_{"pellion-dbus"};
  std::string previousAddress_;
  bool hadAddress_ = false;
  std::unique_ptr<ChildProcess> daemon_;
  std::unique_ptr<ChildProcess> service_;
};

} // namespace pellion::test
