#pragma once
// The connection server of a benchmark's agent child: TLS with the test certificates, a
// dispatcher per page routed by `router`, listening once this returns.

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "server/HandlerRouter.h"
#include "server/ServerThread.h"
#include "server/SubscriberManager.h"
#include "support/TestCertificates.h"
#include "support/TestSupport.h"

namespace pellion::bench {

inline std::unique_ptr<THTTPSServerListeningThread>
StartBenchListener(std::shared_ptr<const THandlerRouter> router) {
  auto listener = std::make_unique<THTTPSServerListeningThread>(test::FreeLocalPort());
  listener->CertStorage = test::GetTestCertificates().credentials;
  listener->Events.OnConnect = [router](const std::string&,
                                        const std::shared_ptr<IWebSocketConnection>& connection,
                                        std::string& firstText) {
    TSubscriberManager::Create(nullptr, nullptr, connection, router);
    firstText = R"({"connection": "CONNECTED"})";
    return true;
  };
  listener->Start();
  while (listener->OwnPort() == 0)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  return listener;
}

} // namespace pellion::bench
