/*
 * Runs MainThread's pending work on the Qt thread that built the object. Wake posts a queued call
 * to RunPending bound to wakeContext_, and ServeUntil polls a condition until a deadline.
 */
#include "platform/qt/QtMainThread.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QMetaObject>
#include <QObject>
#include <QThread>

namespace pellion {

QtMainThread::QtMainThread() : wakeContext_(std::make_unique<QObject>()) {}

QtMainThread::~QtMainThread() = default;

void QtMainThread::Wake() {
  if (QCoreApplication::instance())
    QMetaObject::invokeMethod(
        wakeContext_.get(), [this] { RunPending(); }, Qt::QueuedConnection);
}

bool QtMainThread::ServeUntil(const std::function<bool()>& cond,
                              std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    // Only the main thread runs pending work and events here, at most 10 ms a round. Other threads
    // just sleep 5 ms between checks.
    if (IsMainThread()) {
      RunPending();
      QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    if (cond())
      return true;
    if (std::chrono::steady_clock::now() >= deadline)
      return false;
    QThread::msleep(5);
  }
}

} // namespace pellion
