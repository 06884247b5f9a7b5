// Placeholder until the printer layer is part of the build: the printer-backed kinds refuse.
#include "printing/FileBase.h"

namespace pellion {

// Every job file kind here refuses at creation by throwing EJobFile, so callers never get a file
// object for a CUPS printer and must handle the exception.
std::unique_ptr<TFileBase> TJobFileRAW::CreateFile(TCUPSPrinter&) {
  throw EJobFile("Printing through CUPS is not supported by this version");
}
std::unique_ptr<TFileBase> TJobFileGenericInfo::CreateFile(TCUPSPrinter&) {
  throw EJobFile("Printing through CUPS is not supported by this version");
}
std::unique_ptr<TFileBase> TJobFileDocumentGenericInfo::CreateFile(TCUPSPrinter&) {
  throw EJobFile("Printing through CUPS is not supported by this version");
}
// The DOC and XLS kinds throw with a message naming their own format rather than CUPS.
std::unique_ptr<TFileBase> TJobFileDOCInfo::CreateFile(TCUPSPrinter&) {
  throw EJobFile("Advanced DOC printing is not yet supported for UNIX systems");
}
std::unique_ptr<TFileBase> TJobFileXLSInfo::CreateFile(TCUPSPrinter&) {
  throw EJobFile("Advanced XLS printing is not yet supported for UNIX systems");
}

} // namespace pellion

#include "printing/LodexPrinterParser.h"

namespace pellion {

// Each printer kind's Print throws EPrinterKind before it touches the job file or the printer, so
// a job that reaches here is not printed.
void TDefaultPrinter::Print(TJobFileInfo&, TCUPSPrinter&) {
  throw EPrinterKind("Printing through CUPS is not supported by this version");
}
void TInstalledPrinter::Print(TJobFileInfo&, TCUPSPrinter&) {
  throw EPrinterKind("Printing through CUPS is not supported by this version");
}
void TUserSelectedPrinter::Print(TJobFileInfo&, TCUPSPrinter&) {
  throw EPrinterKind("Printing through CUPS is not supported by this version");
}

} // namespace pellion
