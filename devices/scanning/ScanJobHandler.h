#pragma once
// The handler of "scan_job": reads the parameters, opens the scanner, acknowledges the job,
// scans, converts feeder pages into the requested format and sends the files as binary
// replies. The whole job runs inside Execute on the connection thread.

#include <memory>
#include <string>

#include "devices/scanning/SaneHost.h"
#include "server/Subscriber.h"

namespace pellion {

class TClientScanJobParser;
class TFeederOutput;
class TScannerDevice;
class TVideoScannerDevice;

class TScanJobHandler : public TSubscriber {
public:
  // `host` names the scanner host of the job and its deadlines.
  TScanJobHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                  std::string id, Json data, SaneHostSetup host = {});
  ~TScanJobHandler() override;
  void Execute() override;

private:
  void CreateScannerDevice(std::unique_ptr<TClientScanJobParser> options);
  void RunScan();
  void ImagesScanned();
  void ScanFailed();
  // The reply of a scan that found no paper: the request id alone, so that the page can tell
  // it from a lost reply.
  void SendNothingScanned();

  std::unique_ptr<TScannerDevice> scannerDevice_;
  std::unique_ptr<TFeederOutput> feederOutput_; // feeder and duplex jobs, from their first page
  std::unique_ptr<TVideoScannerDevice> videoDevice_;
  std::string errorText_;
  SaneHostSetup host_;
};

} // namespace pellion
