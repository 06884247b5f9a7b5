/*
 * Resolves the log path once, at construction. Open then either reports a missing file in a
 * message box or starts the viewer program detached, with the path as its only argument, and
 * reports a failed start in a second box.
 */
#include "app/AppLogViewer.h"

#include <unistd.h>

#include <filesystem>

#include "core/Branding.h"
#include "platform/MessageBox.h"
#include "platform/Process.h"

namespace pellion {

namespace {

std::string ProgramLogPath() {
  std::error_code error;
  // A failed read gives an empty path, so the result is just ".log".
  std::string program = std::filesystem::read_symlink("/proc/self/exe", error).string();
  auto slash = program.find_last_of('/');
  auto dot = program.find_last_of('.');
  // Only a dot after the last slash, and not right after it, counts as an extension.
  // "/opt/a.b/agent" and "/opt/.agent" keep their names, while "/opt/agent.bin" becomes
  // "/opt/agent".
  if (dot != std::string::npos && (slash == std::string::npos || dot > slash + 1))
    program.erase(dot);
  return program + ".log";
}

} // namespace

TAppLogViewer::TAppLogViewer(std::string applicationName, std::string logPath,
                             std::string viewerProgram)
    : applicationName_(std::move(applicationName)),
      logPath_(logPath.empty() ? ProgramLogPath() : std::move(logPath)),
      viewerProgram_(std::move(viewerProgram)) {}

void TAppLogViewer::Open() const {
  std::error_code error;
  if (!std::filesystem::is_regular_file(logPath_, error)) {
    ShowMessageBox(ProductName, "Log file not found:\r\n" + logPath_, MessageIcon::Information);
    return;
  }
  if (!StartDetached(viewerProgram_, {logPath_}))
    ShowMessageBox(ProductName, "Cannot start " + viewerProgram_ + " to show:\r\n" + logPath_,
                   MessageIcon::Error);
}

} // namespace pellion
