#pragma once
// Scanning as a capability of the server: the scan jobs, and the scanner listings that the
// small-query handler answers through the scanner queries.

#include <memory>

#include "devices/scanning/SaneHost.h"
#include "server/Capability.h"

namespace pellion {

class TScannersWatcher;

class TScanningCapability : public ICapability {
public:
  // `host` names the scanner host of every listing and job, and its deadlines.
  explicit TScanningCapability(SaneHostSetup host = {});

  std::vector<int> TextTypes() const override;
  std::shared_ptr<TSubscriber>
  CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                    const std::string& id, Json data) override;

  // Installs the scanner listings; Stop puts the "no scanners" answers back.
  void Start(const TCapabilityHost& host) override;
  void Stop(const TCapabilityHost& host) override;

private:
  SaneHostSetup host_;
  std::shared_ptr<TScannersWatcher> scannersWatcher_;
};

} // namespace pellion
