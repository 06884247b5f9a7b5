/*
 * Runs a connection server in the test process and a WebSocket page client for it. The constructor
 * installs a loop main thread as the process-wide main thread and starts a TLS listener on a free
 * local port. It then waits for the listener to report that port. Each connecting page gets a
 * dispatcher built in the connect event, which the test may equip. PageClient opens one connection
 * and discards the first frame, and Ask collects the replies that carry a request's id.
 */
#include "support/DispatchingServer.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/MainThread.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

namespace pellion::test {

DispatchingServer::DispatchingServer(Equip equip)
    : mainThread_(std::make_shared<LoopMainThread>()) {
  // Installed before the listener is created and started; the failure path below and the
  // destructor clear it again.
  SetMainThread(mainThread_);
  listener_ = std::make_unique<THTTPSServerListeningThread>(FreeLocalPort());
  listener_->CertStorage = GetTestCertificates().credentials;
  // Captured by the connect handler and by every dispatcher's Instances callback.
  THTTPSServerListeningThread* listener = listener_.get();
  listener_->Events.OnConnect =
      [listener, equip](const std::string&, const std::shared_ptr<IWebSocketConnection>& connection,
                        std::string& firstText) {
        // The connection's callbacks hold the dispatcher from here on.
        auto dispatcher = TSubscriberManager::Create(nullptr, nullptr, connection);
        dispatcher->Instances = [listener] { return listener->GetInstancesJSON(); };
        if (equip)
          equip(*dispatcher);
        // Sent as the first frame of every connection; PageClient's constructor reads it and drops
        // it.
        firstText = R"({"connection":"CONNECTED"})";
        return true;
      };
  listener_->Start();
  // Polls every 10 ms, up to 6000 tries, about a minute of sleep in all.
  for (int waited = 0; waited < 60000 && listener_->OwnPort() == 0; waited += 10)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  // A throwing constructor never runs the destructor, so the same teardown is done here by hand
  // before throwing.
  if (listener_->OwnPort() == 0) {
    listener_.reset();
    mainThread_->Stop();
    SetMainThread(nullptr);
    throw std::runtime_error("the listener got no port of its own");
  }
}

DispatchingServer::~DispatchingServer() {
  // The listener goes first, then the main thread its events run on is stopped and unregistered.
  listener_.reset();
  mainThread_->Stop();
  SetMainThread(nullptr);
}

int DispatchingServer::Port() const {
  return listener_->OwnPort();
}

PageClient::PageClient(int port, const std::string& origin) {
  if (!client_.Open(port, true, "/", origin))
    throw std::runtime_error("WebSocket connection failed: " + client_.Error());
  if (!client_.Receive(60000))
    throw std::runtime_error("no first frame from the server");
}

std::vector<Json> PageClient::Ask(const std::string& id, const std::string& type, const Json& data,
                                  int timeoutMs) {
  std::vector<Json> frames;
  // The data travels as a JSON string inside the envelope, so it is serialised twice: data {"a":1}
  // becomes "data":"{\"a\":1}". A failed send returns no frames.
  if (!client_.SendText(WriteJson(Json{{"id", id}, {"type", type}, {"data", WriteJson(data)}})))
    return frames;
  // Each Receive waits up to timeoutMs afresh, so the whole call can run longer than timeoutMs
  // while frames keep coming.
  while (auto text = client_.Receive(timeoutMs)) {
    // Parses without exceptions; anything that is not an object, or that carries another id, is
    // skipped and not returned.
    Json frame = Json::parse(*text, nullptr, false);
    if (!frame.is_object() || frame.value("id", "") != id)
      continue;
    frames.push_back(frame);
    if (frame.value("last", false))
      break;
  }
  return frames;
}

} // namespace pellion::test
