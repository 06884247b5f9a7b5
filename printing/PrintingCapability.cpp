/*
 * Registers printing with the server: it declares which text message types and binary kinds it
 * serves, builds one handler per incoming message, and owns the two watchers those handlers share.
 * Start installs the printer and Bluetooth queries, then starts a jobs watcher and a printers
 * watcher, dropping any that throw. Stop takes both out under the lock before ending them. Each
 * handler gets the watcher that is current when it is created, read under lock_, so a handler made
 * before Start or after Stop gets none.
 */
#include "printing/PrintingCapability.h"

#include "platform/bluetooth/BTDeviceManager.h"
#include "printing/jobs/PrintJobGroupHandler.h"
#include "printing/jobs/PrintJobHandler.h"
#include "printing/jobs/PrintJobsWatcher.h"
#include "printing/printers/CUPSPrinterQueries.h"
#include "printing/printers/InfoPrintersHandler.h"
#include "printing/printers/PrintersWatcher.h"
#include "server/DeviceQueries.h"
#include "server/MessageTypes.h"

namespace pellion {

namespace {

// Adapts the Bluetooth query interface to TBTDeviceManager; each GetDevices call builds a fresh
// manager.
class TBTDeviceQueries : public IBluetoothQueries {
public:
  Json GetDevices() override { return TBTDeviceManager().GetDevices(); }
};

} // namespace

void InstallBluetoothQueries() {
  SetBluetoothQueries(std::make_shared<TBTDeviceQueries>());
}

std::vector<int> TPrintingCapability::TextTypes() const {
  namespace T = MessageType;
  return {T::PrintersList,          T::PrintersCompleteList, T::OnPrinterCreation,
          T::OnPrinterModification, T::RefreshPrinters,      T::OnPrinterDeletion};
}

// These kinds arrive as binary streams; CreateBinaryHandler picks the group handler for
// PrintJobGroup and the single-job handler for any other kind.
std::vector<int> TPrintingCapability::BinaryKinds() const {
  return {MessageType::PrintJob, MessageType::PrintJobGroup};
}

std::shared_ptr<TSubscriber>
TPrintingCapability::CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                       int typeCode, const std::string& id, Json data) {
  auto handler = std::make_shared<TInfoPrintersHandler>(dispatcher, typeCode, id, std::move(data));
  // Read under the lock at creation time; it is null when the printers watcher did not start or
  // has already stopped.
  handler->PrintersWatcher = PrintersWatcher();
  return handler;
}

std::shared_ptr<TSubscriber>
TPrintingCapability::CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                         int kind, const std::string& id,
                                         std::shared_ptr<TStream> payload) {
  std::shared_ptr<TPrintJobHandlerBase> handler;
  if (kind == MessageType::PrintJobGroup)
    handler = std::make_shared<TPrintJobGroupHandler>(dispatcher, kind, id, std::move(payload));
  else
    handler = std::make_shared<TPrintJobHandler>(dispatcher, kind, id, std::move(payload));
  handler->PrintJobsWatcher = PrintJobsWatcher();
  return handler;
}

void TPrintingCapability::Start(const TCapabilityHost& host) {
  InstallPrinterQueries();
  InstallBluetoothQueries();
  auto jobs = std::make_shared<TPrintJobsWatcher>();
  auto printers = std::make_shared<TPrintersWatcher>();
  // Each watcher is started in its own try, so one failing does not keep the other from running;
  // the failure is logged and that watcher is dropped to null.
  try {
    jobs->Start();
  } catch (const std::exception& error) {
    host.LogError(error.what());
    jobs.reset();
  }
  try {
    printers->Start();
  } catch (const std::exception& error) {
    host.LogError(error.what());
    printers.reset();
  }
  // Both watchers are published in one locked step, after both start attempts, so readers never
  // see one set and the other still pending.
  std::lock_guard<std::mutex> lock(lock_);
  printJobsWatcher_ = std::move(jobs);
  printersWatcher_ = std::move(printers);
}

void TPrintingCapability::Stop(const TCapabilityHost& host) {
  std::shared_ptr<TPrintJobsWatcher> jobs;
  std::shared_ptr<TPrintersWatcher> printers;
  {
    std::lock_guard<std::mutex> lock(lock_);
    jobs = std::move(printJobsWatcher_);
    printers = std::move(printersWatcher_);
  }
  host.RunStopStep("CloseThreads PrintJobThread: ", [&] {
    if (jobs)
      jobs->Stop();
  });
  // Only this reference to the printers watcher is dropped here, while the jobs watcher gets an
  // explicit Stop.
  host.RunStopStep("CloseThreads PrintersThread: ", [&] { printers.reset(); });
}

void TPrintingCapability::UseWatchers(std::shared_ptr<TPrintJobsWatcher> jobs,
                                      std::shared_ptr<TPrintersWatcher> printers) {
  // Replaces whatever Start set, under the same lock; the watchers it held before are released
  // without Stop being called.
  std::lock_guard<std::mutex> lock(lock_);
  printJobsWatcher_ = std::move(jobs);
  printersWatcher_ = std::move(printers);
}

std::shared_ptr<TPrintJobsWatcher> TPrintingCapability::PrintJobsWatcher() const {
  std::lock_guard<std::mutex> lock(lock_);
  return printJobsWatcher_;
}

std::shared_ptr<TPrintersWatcher> TPrintingCapability::PrintersWatcher() const {
  std::lock_guard<std::mutex> lock(lock_);
  return printersWatcher_;
}

} // namespace pellion
