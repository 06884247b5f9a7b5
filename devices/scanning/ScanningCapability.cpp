/*
 * Connects scanning to the server. Each scan_job message gets a new TScanJobHandler with the same
 * host setup. Start installs the shared watcher as the scanner queries, and Stop sets them to
 * null.
 */
#include "devices/scanning/ScanningCapability.h"

#include "devices/scanning/ScanJobHandler.h"
#include "devices/scanning/ScannersWatcher.h"
#include "server/DeviceQueries.h"
#include "server/MessageTypes.h"

namespace pellion {

// host_ is declared before scannersWatcher_, so it is already set when the watcher copies it.
TScanningCapability::TScanningCapability(SaneHostSetup host)
    : host_(std::move(host)), scannersWatcher_(std::make_shared<TScannersWatcher>(host_)) {}

std::vector<int> TScanningCapability::TextTypes() const {
  return {MessageType::ScanJob};
}

std::shared_ptr<TSubscriber>
TScanningCapability::CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                       int typeCode, const std::string& id, Json data) {
  return std::make_shared<TScanJobHandler>(dispatcher, typeCode, id, std::move(data), host_);
}

void TScanningCapability::Start(const TCapabilityHost&) {
  SetScannerQueries(scannersWatcher_);
}

void TScanningCapability::Stop(const TCapabilityHost&) {
  SetScannerQueries(nullptr);
}

} // namespace pellion
