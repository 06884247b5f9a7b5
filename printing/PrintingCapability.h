#pragma once
// Printing as a capability of the server: the printer listings and events, the print jobs and
// job groups, the printer and Bluetooth device queries of the small-query handler, and the two
// watchers they share.

#include <memory>
#include <mutex>

#include "server/Capability.h"

namespace pellion {

class TPrintersWatcher;
class TPrintJobsWatcher;

class TPrintingCapability : public ICapability {
public:
  std::vector<int> TextTypes() const override;
  std::vector<int> BinaryKinds() const override;
  std::shared_ptr<TSubscriber>
  CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                    const std::string& id, Json data) override;
  std::shared_ptr<TSubscriber>
  CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int kind,
                      const std::string& id, std::shared_ptr<TStream> payload) override;

  // Installs the CUPS printer and Bluetooth device queries and starts fresh watchers. A watcher
  // that does not start is not handed to pages: their jobs then say at once that they cannot be
  // watched instead of waiting for news that never comes.
  void Start(const TCapabilityHost& host) override;
  // Handlers of pages that are still closing may hold a watcher a little longer: its thread is
  // ended here all the same, so no watcher thread outlives the server.
  void Stop(const TCapabilityHost& host) override;

  // Hands pages watchers that the caller runs itself (tests, benchmarks) instead of Start's.
  void UseWatchers(std::shared_ptr<TPrintJobsWatcher> jobs,
                   std::shared_ptr<TPrintersWatcher> printers);

  // The running watchers (none before Start, after Stop, or when one failed to start).
  std::shared_ptr<TPrintJobsWatcher> PrintJobsWatcher() const;
  std::shared_ptr<TPrintersWatcher> PrintersWatcher() const;

private:
  mutable std::mutex lock_;
  std::shared_ptr<TPrintJobsWatcher> printJobsWatcher_;
  std::shared_ptr<TPrintersWatcher> printersWatcher_;
};

// Answers the Bluetooth device list of the small queries through TBTDeviceManager.
void InstallBluetoothQueries();

} // namespace pellion
