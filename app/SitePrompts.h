#pragma once
// The open site prompts, at most one per site: every connection of a site that is being asked
// about waits for that one answer, which decides them all. A prompt whose waiting connections
// have all ended closes as refused. Main thread only.

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "server/ConnectAnswer.h"

namespace pellion {

class TSitePrompts {
public:
  using Accept = std::function<void(const std::shared_ptr<IWebSocketConnection>& connection,
                                    std::string& firstText)>;
  // `accept` is run for each waiting connection after a yes.
  explicit TSitePrompts(Accept accept);
  ~TSitePrompts();
  TSitePrompts(const TSitePrompts&) = delete;
  TSitePrompts& operator=(const TSitePrompts&) = delete;

  // The answer for `origin`'s site: of the prompt open for it, or of a new one shown now.
  // `connection` waits for it; the prompt only observes it.
  std::shared_ptr<TDeferredAnswer> Ask(const std::string& origin,
                                       const std::shared_ptr<IWebSocketConnection>& connection);
  size_t OpenCount() const { return open_.size(); }
  // The agent ends: every open question is answered no, nothing is remembered. With
  // `closeForms` the prompts close as well (not when the display has gone).
  void RefuseAll(bool closeForms);

  // How often an open prompt looks whether any of its connections is still there.
  static constexpr int kWaitingCheckMs = 250;

private:
  struct Question;
  const Accept accept_;
  std::map<std::string, std::shared_ptr<Question>> open_;
};

} // namespace pellion
