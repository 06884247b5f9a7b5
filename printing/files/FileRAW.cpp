#include "printing/files/FileRAW.h"

#include "platform/Stream.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

std::unique_ptr<TFileBase> TJobFileRAW::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileRAW>(FilePath(), &printer, this);
}

uint32_t TFileRAW::PrintPages(const TPageList&) {
  TFileStream file(FileName, TFileStream::Mode::Read);
  // The agent writes the copies itself, so the CUPS job asks for one: a queue that repeated the
  // job for its copies option as well would print copies x copies.
  int32_t copies = Printer->GetCopies();
  Printer->SetCopies(1);
  int32_t jobId = 0;
  try {
    // Streamed from the file as it is read: a large job is never held in memory.
    jobId = Printer->PrintStream(file, copies);
  } catch (...) {
    Printer->SetCopies(copies);
    throw;
  }
  Printer->SetCopies(copies);
  return jobId > 0 ? static_cast<uint32_t>(jobId) : 0;
}

} // namespace pellion
