/*
 * Turns SIGTERM and SIGHUP into a call of `quit` on the GUI thread. The constructor makes one
 * non-blocking pipe, watches its read end with a socket notifier and installs OnQuitSignal, which
 * writes the signal number as one byte. ReadSignals then drains the pipe and passes on the last
 * number.
 */
#include "app/QuitSignals.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

namespace pellion {

namespace {

constexpr int kQuitSignals[] = {SIGTERM, SIGHUP};

// The pipe is process-wide: a signal handler cannot reach an object.
int quitPipe[2] = {-1, -1};

void OnQuitSignal(int number) {
  // Saved and put back because write may change errno under whatever code the signal interrupted.
  const int savedErrno = errno;
  const unsigned char code = static_cast<unsigned char>(number);
  // A full pipe already holds a quit: nothing is lost by dropping this one.
  [[maybe_unused]] ssize_t written = write(quitPipe[1], &code, 1);
  errno = savedErrno;
}

} // namespace

TQuitSignals::TQuitSignals(std::function<void(int signal)> quit, QObject* parent)
    : QObject(parent), quit_(std::move(quit)) {
  if (quitPipe[0] < 0 && pipe2(quitPipe, O_CLOEXEC | O_NONBLOCK) != 0)
    return;
  notifier_ = new QSocketNotifier(quitPipe[0], QSocketNotifier::Read, this);
  connect(notifier_, &QSocketNotifier::activated, this, [this] { ReadSignals(); });
  struct sigaction action {};
  action.sa_handler = OnQuitSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : kQuitSignals)
    sigaction(number, &action, nullptr);
}

TQuitSignals::~TQuitSignals() {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  for (int number : kQuitSignals)
    sigaction(number, &action, nullptr);
}

void TQuitSignals::ReadSignals() {
  unsigned char code = 0;
  int last = 0;
  // The pipe is non-blocking, so the loop stops once it is empty. Several queued signals give a
  // single call, with the last one.
  while (read(quitPipe[0], &code, 1) == 1)
    last = code;
  if (last != 0 && quit_)
    quit_(last);
}

} // namespace pellion
