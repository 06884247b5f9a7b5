#pragma once
// Which capability serves which request: built once by the composition root, then read by every
// connection's dispatcher (read-only after construction, so no lock).

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "server/Capability.h"

namespace pellion {

class THandlerRouter {
public:
  // Later capabilities do not take over codes an earlier one already serves.
  explicit THandlerRouter(std::vector<std::shared_ptr<ICapability>> capabilities);

  // The handler of a text request; none for the codes that are dropped ("usb", "hid"). A code
  // that no capability serves gets a handler answering "Not implemented yet".
  std::shared_ptr<TSubscriber>
  CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                    const std::string& id, Json data) const;
  std::shared_ptr<TSubscriber>
  CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int kind,
                      const std::string& id, std::shared_ptr<TStream> payload) const;

  void StartAll(const TCapabilityHost& host) const;
  // In reverse order of the start.
  void StopAll(const TCapabilityHost& host) const;

  const std::vector<std::shared_ptr<ICapability>>& Capabilities() const { return capabilities_; }
  // The first capability of type T, or null.
  template <class T> std::shared_ptr<T> Find() const {
    for (const auto& capability : capabilities_)
      if (auto found = std::dynamic_pointer_cast<T>(capability))
        return found;
    return nullptr;
  }

private:
  std::vector<std::shared_ptr<ICapability>> capabilities_;
  std::map<int, ICapability*> textRoutes_;
  std::map<int, ICapability*> binaryRoutes_;
};

} // namespace pellion
