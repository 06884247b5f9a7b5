#pragma once
// The scanner listings behind "scanner_list" and "scanners_complete_list". Holds nothing between
// calls: each listing initialises and exits the scanner library itself, under the scanner lock.

#include <string>
#include <vector>

#include "server/DeviceQueries.h"

namespace pellion {

class TScannersWatcher : public IScannerQueries {
public:
  // The SANE names of the local devices; raises EScanner when the library fails.
  std::vector<std::string> ScannerNameList();
  Json GetScannerNames() override;
  // One object per local device, or only for the device named exactly `name` when it is not
  // empty. A library failure leaves out what it could not read; it never raises.
  Json GetScannersInfo(const std::string& name) override;
};

} // namespace pellion
