#pragma once
// Private surroundings for runs of the built agent: its own home, temporary, runtime, state and
// data folders, no display (Qt offscreen), and a settings file whose vault is the sandbox's own.
// Runs in different sandboxes never meet each other or an agent of the machine's user.

#include <sys/types.h>

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "support/ChildProcess.h"
#include "support/ReachableCopies.h"
#include "support/TestSupport.h"

namespace pellion::test {

class AgentSandbox {
public:
  AgentSandbox();

  // From now on the agent runs as this user (started through setpriv, from a copy the user can
  // reach), who is given the sandbox's folders.
  void RunAs(uid_t uid, gid_t gid);
  // The agent program the sandbox runs.
  std::string Agent() const;

  std::string Home() const { return folder_ / "home"; }
  std::string RuntimeFolder() const { return folder_ / "runtime"; }
  std::string TempFolder() const { return folder_ / "tmp"; }

  // The agent's environment here, with further changes on top (nullopt removes a variable).
  std::vector<std::string>
  Environment(const std::map<std::string, std::optional<std::string>>& changes = {}) const;

  // Starts the agent and goes on; the returned object kills it when it goes.
  std::unique_ptr<ChildProcess>
  Start(const std::vector<std::string>& args = {},
        const std::map<std::string, std::optional<std::string>>& changes = {}) const;
  // Runs the agent to its end (killed after `timeoutMs`).
  ProcessResult Run(const std::vector<std::string>& args, int timeoutMs = 60000,
                    const std::map<std::string, std::optional<std::string>>& changes = {}) const;

  // The single-instance channel of the agent in this sandbox.
  std::string ChannelSocket() const;
  bool ChannelAnswers() const;
  // Waits (generously) until `agent` serves the channel; false when it ended first or the wait
  // ran out.
  bool WaitUntilServing(ChildProcess& agent,
                        std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  // Processes of the machine whose environment points into this sandbox (any run of ours that is
  // still alive, children included).
  std::vector<int> ProcessesInside() const;
  // The same without `pid` and its descendants (a running agent's own helper programs, such as
  // the certificate tool it runs one after the other at start-up).
  std::vector<int> ProcessesInsideApartFrom(int pid) const;
  // "pid: command line" of each, for failure messages.
  static std::string Describe(const std::vector<int>& pids);

private:
  TempDir folder_{"pellion-agent"};
  std::optional<uid_t> uid_;
  std::optional<gid_t> gid_;
  std::unique_ptr<ReachableCopies> copies_;
  std::string agentCopy_;
};

} // namespace pellion::test
