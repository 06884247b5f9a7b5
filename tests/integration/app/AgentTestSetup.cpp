/*
 * Builds the sandboxed agent runs used by the integration tests. The constructor takes a free
 * local port as the master port and creates the config folder. WriteConfig puts that port and a
 * vault path inside the sandbox into pellion.config. StartAgent and StartPage launch the agent and
 * the Python page client with the test environment. Log reads the agent's log under the state
 * folder, and WaitForText polls any text source until it contains a string.
 */
#include "AgentTestSetup.h"

#include <filesystem>

namespace pellion::test {

AgentTestSetup::AgentTestSetup() : masterPort(FreeLocalPort()) {
  std::filesystem::create_directories(ConfigFolder());
}

void AgentTestSetup::WriteConfig(const std::string& extraAttributes) const {
  WriteFile(ConfigFolder() + "pellion.config",
            "<?xml version=\"1.0\"?>\n<CONFIG Port=\"" + std::to_string(masterPort) +
                "\" VaultFilePath=\"" + sandbox.Home() + "/vault.db\" " + extraAttributes + "/>\n");
}

std::map<std::string, std::optional<std::string>> AgentTestSetup::Changes() const {
  // USER=root would send the agent to root's home instead of HOME.
  return {{"PELLION_TEST_HOOKS", "1"},
          {"USER", std::nullopt},
          {"XDG_STATE_HOME", StateFolder()},
          {"LC_CTYPE", "en_US.UTF-8"}};
}

std::unique_ptr<ChildProcess>
AgentTestSetup::StartAgent(const std::map<std::string, std::optional<std::string>>& extra) const {
  auto changes = Changes();
  // A variable in `extra` replaces the default of the same name, and new names are added, as with
  // CUPS_SERVER for the printing tests.
  for (const auto& [name, value] : extra)
    changes[name] = value;
  return sandbox.Start({}, changes);
}

std::unique_ptr<ChildProcess> AgentTestSetup::StartPage(const std::string& origin,
                                                        const std::string& mode) const {
  return std::make_unique<ChildProcess>(
      "/usr/bin/python3",
      std::vector<std::string>{HarnessPath("ws_page.py"),
                               "wss://localhost:" + std::to_string(masterPort) + "/", origin, mode},
      EnvironmentWith({}));
}

std::string AgentTestSetup::Log() const {
  std::string path = StateFolder() + "/pellion/pellion.log";
  // A missing log gives an empty string, so failure messages can append Log() even before the
  // agent has written anything.
  return std::filesystem::exists(path) ? ReadFile(path) : "";
}

bool WaitForText(const std::function<std::string()>& read, const std::string& text,
                 std::chrono::milliseconds timeout) {
  // `read` is called again on each poll, so output that keeps growing, such as a child's standard
  // error, is read afresh every time.
  return WaitUntil([&] { return read().find(text) != std::string::npos; }, timeout);
}

} // namespace pellion::test
