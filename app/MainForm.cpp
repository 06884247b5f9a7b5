#include "app/MainForm.h"

#include <cstdio>

#include "app/CommandLine.h"
#include "app/Utils.h"

namespace pellion {

TMainForm::TMainForm(QObject* parent) : QObject(parent) {}

TMainForm::~TMainForm() = default;

std::optional<int> TMainForm::FormCreate() {
  const auto& commandLine = GetCommandLine();
  if (commandLine.HasOption('v', "version")) {
    std::printf("%s\n", GetAppVersion().c_str());
    return 0;
  }
  return std::nullopt;
}

} // namespace pellion
