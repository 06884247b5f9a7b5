#pragma once
// The main form's answer to a new WebSocket connection: yes or no at once, or later, when the
// user is being asked about the page's site. Every connection of that site waits for the one
// answer, on its own thread, never on the main thread.

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace pellion {

class IWebSocketConnection;

class TDeferredAnswer {
public:
  // Any thread; the first answer counts.
  void Give(bool accepted);
  // The answer once given; nothing when `timeout` ran out first.
  std::optional<bool> WaitFor(std::chrono::milliseconds timeout);

  // The connections still waiting for the answer: one more for each that is to wait, one less
  // for each that stops waiting unanswered (its page left, although its closing handshake may
  // still run). Any thread.
  void AddWaiter();
  void RemoveWaiter();
  bool NobodyWaits() const;

  // Run on the main thread for each waiting connection after a yes: what OnConnect does for
  // an accepted connection (its dispatcher, `firstText`).
  std::function<void(const std::shared_ptr<IWebSocketConnection>& connection,
                     std::string& firstText)>
      Accept;

private:
  mutable std::mutex mutex_;
  std::condition_variable given_;
  std::optional<bool> answer_;
  int waiters_ = 0;
};

struct TConnectAnswer {
  TConnectAnswer(bool accepted = false) : Accepted(accepted) {} // yes or no at once
  explicit TConnectAnswer(std::shared_ptr<TDeferredAnswer> later) : Later(std::move(later)) {}

  bool Accepted = false;
  std::shared_ptr<TDeferredAnswer> Later; // set: wait for this answer instead
};

} // namespace pellion
