/*
 * Builds a throw-away folder tree for running the agent: a home whose config puts the vault inside
 * the tree, plus runtime, temp, state, data and config folders. RunAs hands the tree to a test
 * user and switches to a copy of the binary. Start and Run then launch the agent with an
 * environment aimed at the tree, under that user when one was set, so RunAs must come first to
 * take effect. The remaining methods look at the result from outside: whether the agent's unix
 * socket answers, and which processes still carry the tree's runtime folder.
 */
#include "support/AgentSandbox.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/Utils.h"

namespace pellion::test {

AgentSandbox::AgentSandbox() {
  // Mode 0700 limits each folder to its owner; RunAs later gives the whole tree to the test user.
  for (const char* name : {"home", "runtime", "tmp", "state", "data", "config"})
    mkdir((folder_ / name).c_str(), 0700);
  // Run as root without a vault setting, the agent would make the machine's own vault in the
  // install folder (/usr/local/<name>/) and leave it for every later run.
  InitBrandingValues();
  std::string config = Home() + GetConfigFolder();
  std::filesystem::create_directories(config);
  WriteFile(config + GetConfigFileName(), "<?xml version=\"1.0\"?>\n<CONFIG VaultFilePath=\"" +
                                              (folder_ / "vault.db") + "\"/>\n");
}

void AgentSandbox::RunAs(uid_t uid, gid_t gid) {
  uid_ = uid;
  gid_ = gid;
  RunProcess("/bin/chown", {"-R", std::to_string(uid) + ":" + std::to_string(gid), folder_.Path()});
  // The copy is made once, so a second RunAs only changes ownership again.
  if (!copies_) {
    copies_ = std::make_unique<ReachableCopies>();
    agentCopy_ = copies_->Add(PellionBinary());
  }
}

std::string AgentSandbox::Agent() const {
  return copies_ ? agentCopy_ : PellionBinary();
}

std::vector<std::string>
AgentSandbox::Environment(const std::map<std::string, std::optional<std::string>>& changes) const {
  std::map<std::string, std::optional<std::string>> all = {
      {"HOME", Home()},
      {"TMPDIR", TempFolder()},
      {"TEMP", TempFolder()},
      {"TMP", TempFolder()},
      {"XDG_RUNTIME_DIR", RuntimeFolder()},
      {"XDG_STATE_HOME", folder_ / "state"},
      {"XDG_DATA_HOME", folder_ / "data"},
      {"XDG_CONFIG_HOME", folder_ / "config"},
      {"QT_QPA_PLATFORM", "offscreen"},
      {"DISPLAY", std::nullopt},
      {"WAYLAND_DISPLAY", std::nullopt},
  };
  // Defaults are set first and each change then overwrites its name, so a test can replace HOME or
  // add a variable. The offscreen platform lets Qt start without a display.
  for (const auto& [name, value] : changes)
    all[name] = value;
  return EnvironmentWith(all);
}

std::unique_ptr<ChildProcess>
AgentSandbox::Start(const std::vector<std::string>& args,
                    const std::map<std::string, std::optional<std::string>>& changes) const {
  // With no user set, the agent runs as this process's user from the original binary path.
  if (!uid_)
    return std::make_unique<ChildProcess>(Agent(), args, Environment(changes));
  // setpriv execs the agent: the child's pid stays the agent's.
  std::vector<std::string> wrapped = {"--reuid=" + std::to_string(*uid_),
                                      "--regid=" + std::to_string(*gid_), "--clear-groups", "--",
                                      Agent()};
  // The agent's own arguments follow "--" and its path, so setpriv never reads them as options of
  // its own.
  wrapped.insert(wrapped.end(), args.begin(), args.end());
  return std::make_unique<ChildProcess>("/usr/bin/setpriv", wrapped, Environment(changes));
}

ProcessResult
AgentSandbox::Run(const std::vector<std::string>& args, int timeoutMs,
                  const std::map<std::string, std::optional<std::string>>& changes) const {
  ProcessOptions options;
  options.environment = Environment(changes);
  options.timeoutMs = timeoutMs;
  options.uid = uid_;
  options.gid = gid_;
  return RunProcess(Agent(), args, options);
}

std::string AgentSandbox::ChannelSocket() const {
  std::string binary = Agent();
  // The name comes from the binary's base name: /opt/x/pellion gives
  // <runtime>/tuniqueinstance_pellion. With no slash, npos + 1 wraps to 0 and the whole name is
  // kept.
  return RuntimeFolder() + "/tuniqueinstance_" + binary.substr(binary.find_last_of('/') + 1);
}

bool AgentSandbox::ChannelAnswers() const {
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0)
    return false;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The copy stops one byte short and the zeroed address supplies the terminator, so a long path
  // is cut short instead of running past the array.
  std::strncpy(address.sun_path, ChannelSocket().c_str(), sizeof(address.sun_path) - 1);
  // A successful connect only proves that something listens. The socket is closed at once with
  // nothing sent.
  bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  close(fd);
  return connected;
}

bool AgentSandbox::WaitUntilServing(ChildProcess& agent, std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // An answer counts only if the agent is still running at that moment, and an exit ends the
    // wait early instead of running to the deadline.
    if (ChannelAnswers())
      return agent.Running();
    if (!agent.Running())
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

std::vector<int> AgentSandbox::ProcessesInside() const {
  std::string marker = "XDG_RUNTIME_DIR=" + RuntimeFolder();
  std::vector<int> pids;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    std::string name = entry.path().filename();
    // Only numeric entries are processes. An environ that cannot be read, such as another user's
    // process when not root, comes out empty and never matches.
    if (name.find_first_not_of("0123456789") != std::string::npos)
      continue;
    std::ifstream file(entry.path() / "environ", std::ios::binary);
    std::string environ((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // environ is NUL-separated. The leading NUL lets the first variable match too, and the NULs
    // around the marker stop a runtime folder /a/run from matching /a/run2.
    environ.insert(environ.begin(), '\0');
    if (environ.find(std::string(1, '\0') + marker + std::string(1, '\0')) != std::string::npos)
      pids.push_back(std::stoi(name));
  }
  return pids;
}

namespace {

int ParentOf(int pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The command name may hold spaces and parentheses: the fields follow its last ')'.
  size_t end = stat.rfind(')');
  if (end == std::string::npos)
    return 0;
  std::istringstream fields(stat.substr(end + 1));
  std::string state;
  int parent = 0;
  // The state letter and then the parent pid follow the command. An unreadable file yields 0,
  // which ends the walk in ProcessesInsideApartFrom.
  fields >> state >> parent;
  return parent;
}

} // namespace

std::vector<int> AgentSandbox::ProcessesInsideApartFrom(int pid) const {
  std::vector<int> others;
  for (int candidate : ProcessesInside()) {
    int ancestor = candidate;
    // Walks up the parents until reaching init or pid. A child 510 of agent 500 reaches 500 and is
    // dropped, as is pid itself; a process whose chain reaches 1 is kept.
    while (ancestor > 1 && ancestor != pid)
      ancestor = ParentOf(ancestor);
    // One that ended while the chain was read (its parent no longer readable) is not left over.
    bool ended = !std::filesystem::exists("/proc/" + std::to_string(candidate));
    if (ancestor != pid && !ended)
      others.push_back(candidate);
  }
  return others;
}

std::string AgentSandbox::Describe(const std::vector<int>& pids) {
  std::string text;
  for (int pid : pids) {
    std::ifstream file("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
    std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // cmdline separates arguments with NULs, so each pid gives one line such as "510: sh -c sleep
    // 5 ", with a trailing space from the final NUL.
    std::replace(line.begin(), line.end(), '\0', ' ');
    text += std::to_string(pid) + ": " + line + "\n";
  }
  return text;
}

} // namespace pellion::test
