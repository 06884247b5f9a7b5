#pragma once
// The built agent on an X display, as a user meets it: its own sandbox (tests/support), plain
// WebSocket on a free master port, the forms on the display given, and optionally a tray host
// (trayer) on that display. The windows are found and driven through the X server (xdotool).
// Header only: the gui programs of app and printing both use it.

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/Branding.h"
#include "core/ConfigManager.h"
#include "core/Utils.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"
#include "support/AgentSandbox.h"
#include "support/ChildProcess.h"
#include "support/TestSupport.h"
#include "support/WsTestClient.h"

namespace pellion::test {

// Generous waits for a machine busy with the whole suite; every wait ends at its event.
inline constexpr std::chrono::seconds kDesktopWait{120};

inline ProcessResult XTool(const std::string& tool, const std::vector<std::string>& args,
                           const std::string& display) {
  ProcessOptions options;
  options.environment = EnvironmentWith({{"DISPLAY", display}});
  options.timeoutMs = 30000;
  return RunProcess(tool, args, options);
}

struct XWindow {
  std::string id;
  int width = 0;
  int height = 0;
};

// The mapped windows of process `pid` on `display`.
inline std::vector<XWindow> WindowsOf(int pid, const std::string& display) {
  std::vector<XWindow> windows;
  ProcessResult found =
      XTool("/usr/bin/xdotool", {"search", "--onlyvisible", "--pid", std::to_string(pid)}, display);
  std::istringstream ids(found.output);
  for (std::string id; ids >> id;) {
    ProcessResult geometry = XTool("/usr/bin/xdotool", {"getwindowgeometry", id}, display);
    size_t at = geometry.output.find("Geometry: ");
    if (at == std::string::npos)
      continue;
    XWindow window{id};
    if (std::sscanf(geometry.output.c_str() + at, "Geometry: %dx%d", &window.width,
                    &window.height) == 2)
      windows.push_back(window);
  }
  return windows;
}

template <typename Condition> bool WaitFor(Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + kDesktopWait;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return true;
}

class DesktopAgent {
public:
  // A form is at least this wide; the tray icon and nothing else of the agent is narrower.
  static constexpr int kFormMinWidth = 150;

  explicit DesktopAgent(std::string display,
                        std::map<std::string, std::optional<std::string>> environment = {})
      : display_(std::move(display)), environment_(std::move(environment)) {
    InitBrandingValues();
    port_ = FreeLocalPort();
    WriteFile(sandbox_.Home() + GetConfigFolder() + GetConfigFileName(),
              "<?xml version=\"1.0\"?>\n<CONFIG Port=\"" + std::to_string(port_) +
                  "\" UseSSL=\"False\" VaultFilePath=\"" + sandbox_.Home() + "/../vault.db\"/>\n");
    environment_["DISPLAY"] = display_;
    environment_["QT_QPA_PLATFORM"] = "xcb";
  }
  ~DesktopAgent() {
    agent_.reset();
    if (tray_) {
      tray_->Signal(SIGTERM);
      tray_->WaitForExit(std::chrono::seconds(30));
    }
  }

  AgentSandbox& Sandbox() { return sandbox_; }
  int Port() const { return port_; }
  ChildProcess& Process() { return *agent_; }
  const std::string& Display() const { return display_; }
  std::string Output() const {
    return agent_ ? agent_->StandardOutput() + agent_->StandardError() : "";
  }

  // A tray host on the display, up before the agent starts.
  bool StartTrayHost() {
    tray_ = std::make_unique<ChildProcess>(
        "/usr/bin/trayer",
        std::vector<std::string>{"--edge", "top", "--align", "right", "--widthtype", "pixel",
                                 "--width", "120", "--height", "32", "--heighttype", "pixel",
                                 "--transparent", "false", "--SetDockType", "true"},
        EnvironmentWith({{"DISPLAY", display_}}));
    return WaitFor([&] {
             return !tray_->Running() || XTool("/usr/bin/xwininfo", {"-root", "-tree"}, display_)
                                                 .output.find("\"panel\"") != std::string::npos;
           }) &&
           tray_->Running();
  }

  // Takes the tray host away again, as when a panel ends (its icons go with it).
  void StopTrayHost() {
    if (!tray_)
      return;
    tray_->Signal(SIGTERM);
    tray_->WaitForExit(kDesktopWait);
    tray_.reset();
  }

  // The agent's tray icon is in the tray host: a window of the agent narrower than a form, inside
  // the host's panel.
  bool WaitForTrayIcon() {
    return WaitFor([&] {
             if (!agent_->Running())
               return true;
             std::optional<XWindow> icon = TrayIcon();
             return icon && InTrayHost(icon->id);
           }) &&
           agent_->Running();
  }
  // The window `id` is held by the tray host's panel (not left on the screen by itself).
  bool InTrayHost(std::string id) const {
    for (int level = 0; level < 16; ++level) {
      const std::string tree = XTool("/usr/bin/xwininfo", {"-tree", "-id", id}, display_).output;
      const size_t at = tree.find("Parent window id: ");
      if (at == std::string::npos)
        return false;
      const std::string line = tree.substr(at, tree.find('\n', at) - at);
      if (line.find("\"panel\"") != std::string::npos)
        return true;
      if (line.find("(the root window)") != std::string::npos)
        return false;
      std::istringstream(line.substr(std::string("Parent window id: ").size())) >> id;
    }
    return false;
  }

  // Starts the agent and waits until it listens on its master port.
  bool Start() {
    agent_ = sandbox_.Start({}, environment_);
    return WaitFor([&] {
             if (!agent_->Running())
               return true;
             WsTestClient probe;
             return probe.OpenRaw(port_, false);
           }) &&
           agent_->Running();
  }

  // The agent's forms that are open (mapped) now.
  std::vector<XWindow> Forms() const {
    std::vector<XWindow> forms;
    for (const XWindow& window : WindowsOf(agent_->Pid(), display_))
      if (window.width >= kFormMinWidth)
        forms.push_back(window);
    return forms;
  }
  bool WaitForForm() {
    return WaitFor([&] { return !agent_->Running() || !Forms().empty(); }) && agent_->Running();
  }

  // `count` forms are open and the window manager has made one of them the active window:
  // keys typed now reach it.
  bool WaitForActiveForm(size_t count) {
    return WaitFor([&] {
             if (!agent_->Running())
               return true;
             const std::vector<XWindow> forms = Forms();
             std::string active;
             std::istringstream(XTool("/usr/bin/xdotool", {"getactivewindow"}, display_).output) >>
                 active;
             return forms.size() >= count &&
                    std::any_of(forms.begin(), forms.end(),
                                [&](const XWindow& form) { return form.id == active; });
           }) &&
           agent_->Running();
  }

  std::optional<XWindow> TrayIcon() const {
    for (const XWindow& window : WindowsOf(agent_->Pid(), display_))
      if (window.width < kFormMinWidth)
        return window;
    return std::nullopt;
  }

  // The tray icon clicked, then `keys` typed into the menu it opens.
  bool UseTrayMenu(const std::vector<std::string>& keys) {
    std::optional<XWindow> icon;
    if (!WaitFor([&] { return (icon = TrayIcon()).has_value(); }))
      return false;
    const size_t before = WindowsOf(agent_->Pid(), display_).size();
    XTool("/usr/bin/xdotool", {"mousemove", "--window", icon->id, "4", "4", "click", "1"},
          display_);
    // The menu is one more window of the agent.
    if (!WaitFor([&] { return WindowsOf(agent_->Pid(), display_).size() > before; }))
      return false;
    for (const std::string& key : keys)
      XTool("/usr/bin/xdotool", {"key", key}, display_);
    return true;
  }
  // The last item of the tray menu.
  bool ChooseQuit() { return UseTrayMenu({"Up", "Return"}); }

  std::optional<ExitStatus> WaitForExit() { return agent_->WaitForExit(kDesktopWait); }

  // The job folders in the agent's temporary folder.
  std::vector<std::string> JobFolders() const {
    std::vector<std::string> found;
    for (const auto& entry : std::filesystem::directory_iterator(sandbox_.TempFolder()))
      if (entry.path().filename().string().rfind("pfg", 0) == 0)
        found.push_back(entry.path().filename().string());
    return found;
  }

private:
  AgentSandbox sandbox_;
  std::string display_;
  std::map<std::string, std::optional<std::string>> environment_;
  int port_ = 0;
  std::unique_ptr<ChildProcess> tray_;
  std::unique_ptr<ChildProcess> agent_;
};

// Tests of the built agent on the desktop that their program runs on (DISPLAY); skipped without a
// screen.
class AgentOnTheDesktop : public ::testing::Test {
protected:
  void SetUp() override {
    if (!HasScreen())
      GTEST_SKIP() << "needs an X server and a window manager";
    display_ = std::getenv("DISPLAY");
  }
  std::string display_;
};

// A private X server (no window manager) for one agent, which the test can take away.
class PrivateXServer {
public:
  PrivateXServer() {
    // -displayfd writes the display number once the server accepts clients.
    server_ = std::make_unique<ChildProcess>(
        "/bin/sh",
        std::vector<std::string>{"-c",
                                 "exec /usr/bin/Xvfb -displayfd 3 -screen 0 1024x768x24 "
                                 "-nolisten tcp 3>\"$0\"",
                                 folder_.Path() + "/display"},
        EnvironmentWith({}));
    WaitFor([&] {
      return !server_->Running() || (std::filesystem::exists(folder_.Path() + "/display") &&
                                     !ReadFile(folder_.Path() + "/display").empty());
    });
    std::string number = ReadFile(folder_.Path() + "/display");
    while (!number.empty() && (number.back() == '\n' || number.back() == ' '))
      number.pop_back();
    display_ = ":" + number;
  }
  ~PrivateXServer() { Stop(); }
  const std::string& Display() const { return display_; }
  bool Up() { return server_ && server_->Running() && display_ != ":"; }
  // As when the X server of a session goes.
  void Stop() {
    if (!server_)
      return;
    server_->Signal(SIGKILL);
    server_->WaitForExit(std::chrono::seconds(30));
    server_.reset();
  }

private:
  TempDir folder_{"xserver"};
  std::unique_ptr<ChildProcess> server_;
  std::string display_;
};

} // namespace pellion::test
