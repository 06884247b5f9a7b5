#pragma once
// The print dialog through which the user-selected printer kind lets the user pick the printer
// and its settings. The dialog itself registers here; tests register a stand-in.

#include <cstdint>
#include <functional>
#include <memory>

namespace pellion {

class TCUPSPrinter;

class IPrintDialog {
public:
  virtual ~IPrintDialog() = default;
  // Shows the dialog modally (on the GUI thread; the caller waits) with its copies preset to
  // `copies`; the choices are written into `printer`. False when the user cancelled, and when
  // `pageGone` began to hold meanwhile: the open dialog then closes as cancelled. `pageGone` is
  // asked on the calling thread only (none: the page never goes).
  virtual bool Execute(TCUPSPrinter& printer, int32_t copies,
                       const std::function<bool()>& pageGone) = 0;
};

void SetPrintDialog(std::shared_ptr<IPrintDialog> dialog);
// None until a dialog registered.
std::shared_ptr<IPrintDialog> GetPrintDialog();

} // namespace pellion
