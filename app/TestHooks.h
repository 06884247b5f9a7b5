#pragma once
// Hooks for process-level tests, active only when PELLION_TEST_HOOKS=1 is in the environment:
// SIGUSR1 triggers the tray menu's Quit, SIGUSR2 opens the settings and applies the server
// group (a server restart). A tray menu cannot be clicked from outside the process.

namespace pellion {

class TMainForm;

void InstallTestHooks(TMainForm& form);

} // namespace pellion
