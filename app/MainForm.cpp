#include "app/MainForm.h"

#include <cstdio>
#include <exception>

#include "app/Branding.h"
#include "app/CommandLine.h"
#include "app/CommandLineSettings.h"
#include "app/ConfigManager.h"
#include "app/LanguageStrings.h"
#include "app/Log.h"
#include "app/MessageBox.h"
#include "app/Utils.h"
#include "server/CertificateInstaller.h"

namespace pellion {

TMainForm::TMainForm(QObject* parent) : QObject(parent) {}

TMainForm::~TMainForm() = default;

std::optional<int> TMainForm::FormCreate() {
  const auto& commandLine = GetCommandLine();
  auto startUpError = [](const std::exception& error) {
    ShowMessageBox(ProductName, error.what(), MessageIcon::Error);
    return 1;
  };
  try {
    TConfigManager::Initialize();
    LoadLanguage(GetSystemLanguage());
  } catch (const std::exception& error) {
    return startUpError(error);
  }
  std::string logPath;
  SetAppLog(SetupLog(commandLine.ProgramPath(), logPath));

  if (commandLine.HasOption('v', "version")) {
    std::printf("%s\n", GetAppVersion().c_str());
    return 0;
  }
  if (commandLine.HasOption('c', "reinstall-certificates")) {
    try {
      InstallCertificates();
    } catch (const std::exception& error) {
      return startUpError(error);
    }
    return 0;
  }
  if (commandLine.HasOption('d', "debug"))
    GetAppLog()->Activate();
  try {
    auto edits = ApplyCommandLineSettings(commandLine);
    if (!edits.empty()) {
      if (commandLine.HasOption(0, "verbose"))
        std::fputs(CommandLineSettingsReport(edits).c_str(), stdout);
      return 0;
    }
  } catch (const std::exception& error) {
    return startUpError(error);
  }
  return std::nullopt;
}

} // namespace pellion
