/*
 * Lets process-level tests drive the running program through signals when PELLION_TEST_HOOKS is
 * exactly "1". The handler only writes the signal number into a pipe; a socket notifier owned by
 * the main form reads it in the main loop. SIGUSR1 then triggers the Exit action, and SIGUSR2
 * opens the settings and applies the server group.
 */
#include "app/TestHooks.h"

#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTimer>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "app/MainForm.h"
#include "app/SiteManager.h"

namespace pellion {

namespace {

// Written by the handler and read by the main loop; both ends stay -1 when the hooks are off or
// pipe() fails.
int signalPipe[2] = {-1, -1};

void OnSignal(int number) {
  unsigned char code = static_cast<unsigned char>(number);
  // Only async-signal-safe work here: the main loop reads the pipe.
  ssize_t written = write(signalPipe[1], &code, 1);
  (void)written;
}

// Clicks the server group's Apply once the settings form is up.
void ApplyServerSettingsWhenShown() {
  auto* timer = new QTimer(qApp);
  // Polls every 20 ms until the active modal widget is a TSettingsForm, then stops, deletes itself
  // later and clicks the server group's Apply once.
  timer->setInterval(20);
  QObject::connect(timer, &QTimer::timeout, [timer] {
    if (auto* form = qobject_cast<TSettingsForm*>(QApplication::activeModalWidget())) {
      timer->stop();
      timer->deleteLater();
      form->btnAdvOptionsServerApply->click();
    }
  });
  timer->start();
}

} // namespace

void InstallTestHooks(TMainForm& form) {
  const char* enabled = std::getenv("PELLION_TEST_HOOKS");
  if (!enabled || std::strcmp(enabled, "1") != 0)
    return;
  if (pipe(signalPipe) != 0)
    return;
  auto* notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, &form);
  QObject::connect(notifier, &QSocketNotifier::activated, &form, [&form] {
    unsigned char code = 0;
    if (read(signalPipe[0], &code, 1) != 1)
      return;
    if (code == SIGUSR1) {
      form.ExitItem->trigger();
    } else if (code == SIGUSR2) {
      // Armed before the menu item opens the form, so the poll is already running when the form
      // becomes modal.
      ApplyServerSettingsWhenShown();
      form.sitesMgrMenuItm->trigger();
    }
  });
  struct sigaction action {};
  action.sa_handler = OnSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  sigaction(SIGUSR1, &action, nullptr);
  sigaction(SIGUSR2, &action, nullptr);
}

} // namespace pellion
