#include "app/MainForm.h"

#include <cstdio>
#include <exception>

#include "app/CommandLine.h"
#include "app/ConfigManager.h"
#include "app/Utils.h"
#include "server/CertificateInstaller.h"

namespace pellion {

TMainForm::TMainForm(QObject* parent) : QObject(parent) {}

TMainForm::~TMainForm() = default;

std::optional<int> TMainForm::FormCreate() {
  const auto& commandLine = GetCommandLine();
  if (commandLine.HasOption('v', "version")) {
    std::printf("%s\n", GetAppVersion().c_str());
    return 0;
  }
  if (commandLine.HasOption('c', "reinstall-certificates")) {
    try {
      TConfigManager::Initialize();
      InstallCertificates();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      return 1;
    }
    return 0;
  }
  return std::nullopt;
}

} // namespace pellion
