#pragma once
// The print dialog: TPrintDialog shows the selection form for a printer object on the GUI thread
// and keeps the form's range, copies and collation; TPrintDialogService is the dialog the
// user-selected printer kind calls from a connection thread, which waits while the GUI thread
// shows it and closes it when the page goes.

#include <functional>

#include "printing/dialogs/PrintDialogModel.h"
#include "printing/dialogs/PrintDialogService.h"

namespace pellion {

class TPrintDialog : public TPrintDialogProperties {
public:
  explicit TPrintDialog(TCUPSPrinter& printer) : printer_(printer) {}

  // Shows the selection form modally (GUI thread); true when the user pressed "Print", and the
  // printer object then holds the chosen printer and job options.
  bool Execute();

  // Asked on the GUI thread while the form is open: once it holds, the form (and a properties
  // form above it) closes as cancelled. None: only the user closes it.
  std::function<bool()> CloseWhen;

private:
  TCUPSPrinter& printer_;
};

class TPrintDialogService : public IPrintDialog {
public:
  // Hands the dialog to the GUI thread and waits for it, asking `pageGone` meanwhile; false also
  // when the agent is shutting down. Raises EPrinter when there is no GUI or no display to show
  // it on.
  bool Execute(TCUPSPrinter& printer, int32_t copies,
               const std::function<bool()>& pageGone) override;

  // Callers waiting in Execute for a dialog on the GUI thread (any thread).
  static int CallsWaiting();
  // The agent ends without its GUI (its display has gone): every waiting caller returns at once
  // as cancelled; their dialogs never run again. Any thread.
  static void ForsakeAll();
};

} // namespace pellion
