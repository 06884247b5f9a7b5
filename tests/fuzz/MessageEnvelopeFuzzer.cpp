// A page's messages as the dispatcher gets them, text or binary (the first byte's low bit): the
// JSON envelope, id, type and data, or the binary magic, payload window and id. The handlers
// are left out (they are fuzzed through their own parsers); replies go nowhere.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "core/EventLog.h"
#include "platform/Stream.h"
#include "server/SubscriberManager.h"
#include "server/WebSocketConnection.h"

namespace {

class SilentConnection : public pellion::IWebSocketConnection {
public:
  void SendText(const std::string&) override {}
  void SendBinary(const std::vector<uint8_t>&) override {}
  std::string RequestPath() const override { return "/"; }
  std::string Origin() const override { return "https://shop.example.com"; }
  int PeerPort() const override { return 40000; }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  static auto log = pellion::TEventLog::OpenFile("/dev/null");
  auto connection = std::make_shared<SilentConnection>();
  auto manager = pellion::TSubscriberManager::Create(nullptr, log, connection);
  manager->TextHandlerFactory = [](auto&&...) { return std::shared_ptr<pellion::TSubscriber>(); };
  manager->BinaryHandlerFactory = [](auto&&...) { return std::shared_ptr<pellion::TSubscriber>(); };
  try {
    if (data[0] & 1)
      connection->OnBinaryMessage(
          std::make_shared<pellion::TMemoryStream>(std::vector<uint8_t>(data + 1, data + size)));
    else if (size > 1) // the connection hands on no empty text
      connection->OnTextMessage(std::string(reinterpret_cast<const char*>(data + 1), size - 1));
  } catch (const std::exception&) {
    // the connection thread logs it and closes the connection
  }
  // As the connection's end does: the callbacks that own the dispatcher go.
  connection->OnClose();
  connection->OnTextMessage = nullptr;
  connection->OnBinaryMessage = nullptr;
  connection->OnClose = nullptr;
  return 0;
}
