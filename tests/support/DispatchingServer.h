#pragma once
// The connection server in the test process as the main form wires it: a listener with the test
// certificates (TLS on its own port), a loop main thread for its events, and a dispatcher for
// every page that connects, which the test may equip (watchers, instances) before it serves.

#include <functional>
#include <memory>
#include <string>

#include "platform/JsonWriter.h"
#include "support/WsTestClient.h"

namespace pellion {
class LoopMainThread;
class THTTPSServerListeningThread;
class TSubscriberManager;
} // namespace pellion

namespace pellion::test {

class DispatchingServer {
public:
  using Equip = std::function<void(TSubscriberManager&)>;
  // Starts the listener and waits (generously) for its own port; throws when it gets none.
  explicit DispatchingServer(Equip equip = {});
  ~DispatchingServer();
  DispatchingServer(const DispatchingServer&) = delete;
  DispatchingServer& operator=(const DispatchingServer&) = delete;

  int Port() const; // the listener's own port (TLS)
  THTTPSServerListeningThread& Listener() { return *listener_; }

private:
  std::shared_ptr<LoopMainThread> mainThread_;
  std::unique_ptr<THTTPSServerListeningThread> listener_;
};

// A page on one WebSocket connection to a DispatchingServer.
class PageClient {
public:
  // Connects with the origin given and reads the first ("CONNECTED") frame; throws on failure.
  explicit PageClient(int port, const std::string& origin = "https://page.example");

  // Sends one request and returns the frames with its id up to and including the closing one
  // ("last"); fewer when the connection ends or nothing comes for `timeoutMs`.
  std::vector<Json> Ask(const std::string& id, const std::string& type, const Json& data,
                        int timeoutMs = 120000);
  WsTestClient& Client() { return client_; }

private:
  WsTestClient client_;
};

} // namespace pellion::test
