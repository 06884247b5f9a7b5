/*
 * Registers the serial, TCP and Bluetooth message types as text requests. It makes one handler per
 * request, each given the dispatcher, type code, id and request data.
 */
#include "devices/links/LinksCapability.h"

#include "devices/links/BTHandler.h"
#include "devices/links/SerialHandler.h"
#include "devices/links/TcpHandler.h"
#include "server/MessageTypes.h"

namespace pellion {

std::vector<int> TLinksCapability::TextTypes() const {
  return {MessageType::Serial, MessageType::Tcp, MessageType::Bt};
}

std::shared_ptr<TSubscriber>
TLinksCapability::CreateTextHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                    int typeCode, const std::string& id, Json data) {
  switch (typeCode) {
  case MessageType::Serial:
    return std::make_shared<TSerialHandler>(dispatcher, typeCode, id, std::move(data));
  case MessageType::Tcp:
    return std::make_shared<TTcpHandler>(dispatcher, typeCode, id, std::move(data));
  // Any type code other than Serial and Tcp, not only Bt, gets a Bluetooth handler.
  default:
    return std::make_shared<TBTHandler>(dispatcher, typeCode, id, std::move(data));
  }
}

} // namespace pellion
