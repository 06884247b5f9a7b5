/*
 * Routes requests to the capabilities passed in at construction. The constructor maps each text
 * type code and each binary kind to a capability pointer. The two create methods look the code up:
 * a code with no capability gets a handler that answers with an error, and a found code is handed
 * to its capability. Start runs through the capabilities in order, Stop in reverse.
 */
#include "server/HandlerRouter.h"

#include "server/MessageTypes.h"

namespace pellion {
namespace {

// Serves a request that this build has no capability for: the page gets an error reply instead
// of waiting for an answer that never comes.
class TUnavailableHandler : public TSubscriber {
public:
  using TSubscriber::TSubscriber;
  // The request is answered at once with an operation error.
  void Execute() override { SendError("Not implemented yet", ekOperation, true); }
};

} // namespace

// By default no binary handler is made, and the router returns that null as it gets it.
std::shared_ptr<TSubscriber>
ICapability::CreateBinaryHandler(const std::shared_ptr<SubscriberManager>&, int, const std::string&,
                                 std::shared_ptr<TStream>) {
  return nullptr;
}

// By default a capability has nothing to start or stop.
void ICapability::Start(const TCapabilityHost&) {}
void ICapability::Stop(const TCapabilityHost&) {}

THandlerRouter::THandlerRouter(std::vector<std::shared_ptr<ICapability>> capabilities)
    : capabilities_(std::move(capabilities)) {
  for (const auto& capability : capabilities_) {
    for (int code : capability->TextTypes())
      textRoutes_.emplace(code, capability.get());
    for (int kind : capability->BinaryKinds())
      binaryRoutes_.emplace(kind, capability.get());
  }
}

std::shared_ptr<TSubscriber>
THandlerRouter::CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                  int typeCode, const std::string& id, Json data) const {
  // These codes return null before the lookup, even if some capability lists them.
  if (typeCode == MessageType::Usb || typeCode == MessageType::Hid)
    return nullptr;
  auto route = textRoutes_.find(typeCode);
  if (route == textRoutes_.end())
    return std::make_shared<TUnavailableHandler>(dispatcher, typeCode, id, std::move(data));
  // The raw pointers in the maps stay valid because capabilities_ owns the capabilities for the
  // router's lifetime.
  return route->second->CreateTextHandler(dispatcher, typeCode, id, std::move(data));
}

std::shared_ptr<TSubscriber>
THandlerRouter::CreateBinaryHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int kind,
                                    const std::string& id, std::shared_ptr<TStream> payload) const {
  auto route = binaryRoutes_.find(kind);
  if (route == binaryRoutes_.end())
    return std::make_shared<TUnavailableHandler>(dispatcher, kind, id, std::move(payload));
  return route->second->CreateBinaryHandler(dispatcher, kind, id, std::move(payload));
}

void THandlerRouter::StartAll(const TCapabilityHost& host) const {
  for (const auto& capability : capabilities_)
    capability->Start(host);
}

void THandlerRouter::StopAll(const TCapabilityHost& host) const {
  // Stopping in reverse means capabilities started later are stopped before those they may rely
  // on.
  for (auto it = capabilities_.rbegin(); it != capabilities_.rend(); ++it)
    (*it)->Stop(host);
}

} // namespace pellion
