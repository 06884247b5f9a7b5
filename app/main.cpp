// Program entry: branding, the single-instance guard, then the application and its main form.

#include <QApplication>

#include <string>

#include "app/AgentApplication.h"
#include "app/CommandLine.h"
#include "app/MainForm.h"
#include "app/TestHooks.h"
#include "core/AgentStartup.h"
#include "core/Branding.h"
#include "core/Utils.h"
#include "platform/MessageBox.h"
#include "platform/SingleInstance.h"
#include "platform/qt/QtMainThread.h"
#include "printing/dialogs/PrintersDlgs.h"

using namespace pellion;

int main(int argc, char** argv) {
  StartAgentProcess();
  // Stores the parsed arguments in the shared command line, which the rest of this function then
  // reads through `commandLine`.
  GetCommandLine() = TCommandLine(argc, argv);
  const auto& commandLine = GetCommandLine();

  std::string programFile = commandLine.ProgramPath();
  // Keeps only the file name. For "/opt/agent/bin/orvane" it gives "orvane"; with no slash,
  // find_last_of returns npos, npos + 1 wraps to 0, and the whole string is kept.
  programFile = programFile.substr(programFile.find_last_of('/') + 1);

  SingleInstanceGuard guard(GetHomeFolder() + GetConfigFolder());
  // With the reinstall-certificates option the single-instance check is skipped, so that run goes
  // on even beside a running instance.
  if (!commandLine.HasOption('c', "reinstall-certificates") &&
      guard.AnotherInstanceRuns(programFile)) {
    if (commandLine.HasOption('q', "quiet")) {
      ChooseQtPlatform();
      QApplication app(argc, argv);
      ShowMessageBox(ProductName, "Another instance of " + ProductName + " is already running.");
    }
    // Exit code 200 means another instance holds the guard.
    return 200;
  }

  ChooseQtPlatform();
  TAgentApplication app(argc, argv);
  QApplication::setApplicationName("Orvane");
  // The application keeps running after its last window closes.
  QApplication::setQuitOnLastWindowClosed(false);
  SetMainThread(std::make_shared<QtMainThread>());
  // The user-selected printer kind asks the user through it.
  SetPrintDialog(std::make_shared<TPrintDialogService>());

  TMainForm mainForm;
  InstallTestHooks(mainForm);
  // A returned exit code ends the program before the event loop starts.
  if (auto exitCode = mainForm.FormCreate())
    return *exitCode;
  return QApplication::exec();
}
