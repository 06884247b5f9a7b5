#pragma once
// Opens the log file in the desktop's default viewer.

#include <string>

namespace pellion {

class TAppLogViewer {
public:
  // An empty log path stands for the program file's path with ".log" in place of its extension.
  TAppLogViewer(std::string applicationName, std::string logPath,
                std::string viewerProgram = "/usr/bin/xdg-open");

  // Starts the viewer on the log without waiting for it; a missing log file is shown in a
  // message box instead.
  void Open() const;

  const std::string& LogPath() const { return logPath_; }

private:
  std::string applicationName_;
  std::string logPath_;
  std::string viewerProgram_;
};

} // namespace pellion
