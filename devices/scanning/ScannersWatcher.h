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
  // The SANE names of the local devices; raises EScanner when the library fails,
  // EScanCancelled when `cancelled` held.
  std::vector<std::string> ScannerNameList(const TCancelCheck& cancelled = {});
  Json GetScannerNames(const TCancelCheck& cancelled = {}) override;
  // One object per local device, or only for the device named exactly `name` when it is not
  // empty. A library failure leaves out what it could not read; a device whose description
  // ends the host (a backend that crashes or hangs in its open) gets the empty fields of a
  // device that cannot be opened, and a new host lists the devices after it. A scanner host
  // that could not start, or has gone outside a device's description, raises EScanner ("Could
  // not get scanners list. SANE Status: ..."); EScanCancelled when `cancelled` held.
  Json GetScannersInfo(const std::string& name, const TCancelCheck& cancelled = {}) override;

private:
  SaneHostSetup host_;
};

} // namespace pellion
