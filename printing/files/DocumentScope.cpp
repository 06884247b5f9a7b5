/*
 * Runs a drawing inside a printer document, beginning one only when none is open, and decides
 * whether it is submitted or aborted.
 */
#include "printing/files/DocumentScope.h"

#include "printing/printers/OstPrinters.h"

namespace pellion {

uint32_t DrawInDocument(TPrinter& printer, bool noPages, TEmptyDocument empty,
                        TFailedDocument failed, const std::function<void()>& draw) {
  // An open document belongs to the caller: nothing is begun or ended here, and 0 is returned.
  if (printer.GetPrinting()) {
    draw();
    return 0;
  }
  printer.BeginDoc();
  const bool abort = noPages && empty == TEmptyDocument::Abort;
  try {
    draw();
  } catch (...) {
    try {
      if (abort || failed == TFailedDocument::Abort)
        printer.Abort();
      else
        printer.EndDoc();
    } catch (const std::exception& error) {
      // The drawing's own failure is the one to report.
      PrinterDebugLn(std::string("Ending the document after a failure: ") + error.what());
    }
    // The drawing's failure is passed on even when ending the document failed too.
    throw;
  }
  if (abort) {
    printer.Abort();
    return 0;
  }
  int32_t jobId = printer.EndDoc();
  // A non-positive id from EndDoc is returned as 0.
  return jobId > 0 ? static_cast<uint32_t>(jobId) : 0;
}

} // namespace pellion
