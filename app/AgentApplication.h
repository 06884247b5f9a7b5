#pragma once
// The application object: a QApplication that hands exceptions escaping an event handler to
// the agent's handler instead of letting them unwind through Qt (which cannot carry them).

#include <QApplication>

#include <exception>
#include <functional>

namespace pellion {

class TAgentApplication : public QApplication {
public:
  using ExceptionHandler = std::function<void(const std::exception* exception)>;

  TAgentApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Set by the main form once it can log; before that an escaping exception ends the process.
  static void SetExceptionHandler(ExceptionHandler handler);
};

} // namespace pellion
