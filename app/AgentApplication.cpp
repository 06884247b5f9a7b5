/*
 * Catches any exception thrown from an event handler inside notify and passes it to one
 * process-wide handler. Until SetExceptionHandler installs one, the message goes to stderr and the
 * process exits with status 1.
 */
#include "app/AgentApplication.h"

#include <cstdio>
#include <cstdlib>

namespace pellion {

namespace {
TAgentApplication::ExceptionHandler& Handler() {
  static TAgentApplication::ExceptionHandler handler;
  return handler;
}

void Handle(const std::exception* exception) {
  if (Handler()) {
    Handler()(exception);
    return;
  }
  std::fprintf(stderr, "Program halted: %s\n", exception ? exception->what() : "unknown error");
  std::exit(1);
}
} // namespace

TAgentApplication::TAgentApplication(int& argc, char** argv) : QApplication(argc, argv) {}

void TAgentApplication::SetExceptionHandler(ExceptionHandler handler) {
  Handler() = std::move(handler);
}

bool TAgentApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& exception) {
    Handle(&exception);
  } catch (...) {
    Handle(nullptr);
  }
  // Reached only after the handler returned, so the event counts as not handled.
  return false;
}

} // namespace pellion
