#pragma once
// The agent in a sandbox as the lifecycle, browser and tray tests run it: a master port of its
// own, a vault in the sandbox, the test hooks on, and page clients.

#include <memory>
#include <string>

#include "support/AgentSandbox.h"
#include "support/ChildProcess.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

namespace pellion::test {

class AgentTestSetup {
public:
  AgentTestSetup();

  AgentSandbox sandbox;
  int masterPort;
  std::string ConfigFolder() const { return sandbox.Home() + "/.brindle/pellion/"; }
  std::string StateFolder() const { return sandbox.Home() + "/.local/state"; }
  std::string Log() const;

  // The configuration file with the master port, the sandbox vault and further attributes.
  void WriteConfig(const std::string& extraAttributes = "") const;
  std::map<std::string, std::optional<std::string>> Changes() const;
  // The agent with the test environment, further variables on top.
  std::unique_ptr<ChildProcess>
  StartAgent(const std::map<std::string, std::optional<std::string>>& extra = {}) const;
  // tests/harness/ws_page.py against the master port, with the given origin and mode.
  std::unique_ptr<ChildProcess> StartPage(const std::string& origin, const std::string& mode) const;
};

// `text` shows up in what `read` returns within the time.
bool WaitForText(const std::function<std::string()>& read, const std::string& text,
                 std::chrono::milliseconds timeout);

} // namespace pellion::test
