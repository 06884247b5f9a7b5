#pragma once
// Scanning as a capability of the server: the scanner listings that the small-query handler
// answers through the scanner queries.

#include <memory>

#include "server/Capability.h"

namespace pellion {

class TScannersWatcher;

class TScanningCapability : public ICapability {
public:
  TScanningCapability();

  std::vector<int> TextTypes() const override { return {}; }
  std::shared_ptr<TSubscriber> CreateTextHandler(const std::shared_ptr<SubscriberManager>&, int,
                                                 const std::string&, Json) override {
    return nullptr;
  }

  // Installs the scanner listings; Stop puts the "no scanners" answers back.
  void Start(const TCapabilityHost& host) override;
  void Stop(const TCapabilityHost& host) override;

private:
  std::shared_ptr<TScannersWatcher> scannersWatcher_;
};

} // namespace pellion
