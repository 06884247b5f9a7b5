#pragma once
// The scanner listings behind "scanner_list" and "scanners_complete_list". Holds nothing between
// calls: each listing initialises and exits the scanner library itself, under the scanner lock.

#include <string>
#include <vector>

#include "devices/scanning/SaneHost.h"
#include "server/DeviceQueries.h"

namespace pellion {

class TScannersWatcher : public IScannerQueries {
public:
  explicit TScannersWatcher(SaneHostSetup host = {}) : host_(std::move(host)) {}
  // The SANE names of the local devices; raises EScanner when the library fails.
  std::vector<std::string> ScannerNameList();
  Json GetScannerNames() override;
  // One object per local device, or only for the device named exactly `name` when it is not
  // empty. A library failure leaves out what it could not read; a scanner host that could not
  // start or has gone raises EScanner ("Could not get scanners list. SANE Status: ...").
  Json GetScannersInfo(const std::string& name) override;

private:
  SaneHostSetup host_;
};

} // namespace pellion
