#pragma once
// The device links as a capability of the server: serial ports, TCP endpoints and Bluetooth
// devices, each held open by its handler for as long as the page keeps the link.

#include "server/Capability.h"

namespace pellion {

class TLinksCapability : public ICapability {
public:
  std::vector<int> TextTypes() const override;
  std::shared_ptr<TSubscriber>
  CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                    const std::string& id, Json data) override;
};

} // namespace pellion
