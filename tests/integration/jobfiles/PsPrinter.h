#pragma once
// A CUPS printer of the private scheduler whose documents are kept as PostScript files instead
// of being submitted, so that a test can read back what the canvas wrote.

#include <string>

#include "printing/files/JobFileInfo.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"

namespace pellion::test {

// The PPD queue on A4 at `dpi` (600 or 300; the queue's work area starts 18 x 36 points in).
void SelectPpdQueue(TCUPSPrinter& printer, int dpi, const std::string& paper = "A4");

// Every document of `printer` goes to `path`.
inline void KeepDocumentsIn(TCUPSPrinter& printer, const std::string& path) {
  printer.PrintToFileName = path;
}

// `info` describes folder/name, one copy.
void DescribeJobFile(TJobFileInfo& info, const std::string& folder, const std::string& name);

// Prints folder/name with `info` (one copy) on the PPD queue at `dpi` into the PostScript file
// `out`, which is returned.
std::string PrintJobFile(TJobFileInfo& info, const std::string& folder, const std::string& name,
                         const std::string& out, int dpi = 300);

// The message of what `action` raises, "(no error)" when nothing.
template <class F> std::string ErrorOf(F&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "(no error)";
}

} // namespace pellion::test
