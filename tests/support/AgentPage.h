#pragma once
// A page connected to the agent, for tests that run the same requests in process (the
// dispatcher on an in-process connection) and over the real WebSocket (the connection server
// with TLS, a dispatcher per accepted connection as the main form makes it, and a C++ client;
// its hand-overs go to the program's main thread, or to a loop of its own when there is none).

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace pellion {
class TSubscriberManager;
}

namespace pellion::test {

enum class PageTransport { InProcess, WebSocket };
std::string TransportName(PageTransport transport);

class AgentPage {
public:
  // Gives each new dispatcher what the main form would (its watchers).
  using DispatcherSetup = std::function<void(TSubscriberManager& dispatcher)>;

  virtual ~AgentPage() = default;

  // Sends one binary message.
  virtual void SendBinary(const std::string& bytes) = 0;
  // Every text frame received since the start or the last ClearTexts.
  virtual std::vector<std::string> Texts() = 0;
  virtual void ClearTexts() = 0;
  // The page goes away. In process the dispatcher has seen it when this returns; over the
  // WebSocket it sees it a moment later.
  virtual void Close() = 0;
  // The page goes away by a TCP reset (in process: as Close).
  virtual void Reset() { Close(); }
  // Frees the handlers that the page's dispatcher has retired (none when it is gone).
  virtual void FreeFinishedHandlers() = 0;
};

std::unique_ptr<AgentPage> OpenAgentPage(PageTransport transport, AgentPage::DispatcherSetup setup);

} // namespace pellion::test
