#include "printing/FileRAW.h"

#include <vector>

#include "platform/Stream.h"
#include "printing/OSPrinters.h"

namespace pellion {

std::unique_ptr<TFileBase> TJobFileRAW::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileRAW>(FilePath(), &printer, this);
}

void TFileRAW::WriteAll(const uint8_t* data, size_t size) {
  for (size_t offset = 0; offset < size;) {
    size_t written = 0;
    if (!Printer->Write(data + offset, size - offset, written) || written == 0)
      throw EJobFile("RAW print write stalled: printer returned 0 bytes written");
    offset += written;
  }
}

uint32_t TFileRAW::PrintPages(const TPageList&) {
  TFileStream file(FileName, TFileStream::Mode::Read);
  // The agent writes the copies itself, so the CUPS job asks for one: a queue that repeated the
  // job for its copies option as well would print copies x copies.
  int32_t copies = Printer->GetCopies();
  bool rawMode = Printer->GetRawMode();
  Printer->SetCopies(1);
  uint32_t jobId = 0;
  try {
    Printer->SetRawMode(true);
    Printer->BeginDoc();
    std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(file.GetSize(), 1 << 20)));
    for (int32_t copy = 0; copy < copies; ++copy) {
      file.SetPosition(0);
      for (;;) {
        int32_t n = file.Read(buffer.data(), static_cast<int32_t>(buffer.size()));
        if (n <= 0)
          break;
        WriteAll(buffer.data(), static_cast<size_t>(n));
      }
    }
    int32_t id = Printer->EndDoc();
    jobId = id > 0 ? static_cast<uint32_t>(id) : 0;
  } catch (...) {
    if (Printer->GetPrinting())
      Printer->Abort();
    Printer->SetRawMode(rawMode);
    Printer->SetCopies(copies);
    throw;
  }
  Printer->SetRawMode(rawMode);
  Printer->SetCopies(copies);
  return jobId;
}

} // namespace pellion
