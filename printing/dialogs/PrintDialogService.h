#pragma once
// The print dialog through which the user-selected printer kind lets the user pick the printer
// and its settings. The dialog itself registers here; tests register a stand-in.

#include <cstdint>
#include <memory>

namespace pellion {

class TCUPSPrinter;

class IPrintDialog {
public:
  virtual ~IPrintDialog() = default;
  // Shows the dialog modally (on the GUI thread; the caller waits) with its copies preset to
  // `copies`; the choices are written into `printer`. False when the user cancelled.
  virtual bool Execute(TCUPSPrinter& printer, int32_t copies) = 0;
};

void SetPrintDialog(std::shared_ptr<IPrintDialog> dialog);
// None until a dialog registered.
std::shared_ptr<IPrintDialog> GetPrintDialog();

} // namespace pellion
