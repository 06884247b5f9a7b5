#include "devices/scanning/ScanningCapability.h"

#include "devices/scanning/ScannersWatcher.h"
#include "server/DeviceQueries.h"

namespace pellion {

TScanningCapability::TScanningCapability()
    : scannersWatcher_(std::make_shared<TScannersWatcher>()) {}

void TScanningCapability::Start(const TCapabilityHost&) {
  SetScannerQueries(scannersWatcher_);
}

void TScanningCapability::Stop(const TCapabilityHost&) {
  SetScannerQueries(nullptr);
}

} // namespace pellion
