/*
 * Prints the file through the system lpr program, using the copy count, the printer name and the
 * file's full path as the job title. It then finds the CUPS job it made by looking for that title
 * among the jobs newer than the newest one seen before submitting.
 */
#include "printing/files/FileGeneric.h"

#include "core/Utils.h"
#include "platform/Process.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

std::unique_ptr<TFileBase> TJobFileGenericInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileGeneric>(FilePath(), &printer, this);
}

uint32_t TFileGeneric::Print() {
  std::string lpr = FindSystemProgram("lpr");
  if (lpr.empty())
    throw EJobFile("The lpr program is required for printing this kind of document.");
  // Taken before lpr runs, so that the search sees only jobs submitted after this point.
  const uint32_t newestBefore = NewestCupsJobId();
  // lpr would title the job with the file's base name; the full path is unique to this job.
  ProcessResult result = RunProcess(lpr, {"-#" + std::to_string(Printer->GetCopies()),
                                          "-P" + SpacesToUnderscores(Printer->GetPrinterName()),
                                          "-T", FileName, FileName});
  if (!result.Succeeded()) {
    std::string detail =
        TrimSpaces(result.errorOutput.empty() ? result.startError : result.errorOutput);
    throw EJobFile("lpr could not print " + FileName + (detail.empty() ? "" : ": " + detail));
  }
  return FindCupsJobId(FileName, newestBefore);
}

} // namespace pellion
