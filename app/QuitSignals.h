#pragma once
// SIGTERM (as at logout) and SIGHUP (the session or terminal gone) end the agent the way the
// tray menu's Quit does. The handler only writes the signal's number into a pipe; the GUI
// thread reads it there and runs `quit`, so nothing but async-signal-safe work happens in the
// handler. GUI thread only.

#include <QObject>

#include <functional>

class QSocketNotifier;

namespace pellion {

class TQuitSignals : public QObject {
public:
  TQuitSignals(std::function<void(int signal)> quit, QObject* parent = nullptr);
  // Back to the default handling.
  ~TQuitSignals() override;
  TQuitSignals(const TQuitSignals&) = delete;
  TQuitSignals& operator=(const TQuitSignals&) = delete;

private:
  void ReadSignals();

  std::function<void(int signal)> quit_;
  QSocketNotifier* notifier_ = nullptr;
};

} // namespace pellion
