#include "PsPrinter.h"

#include "printing/files/FileBase.h"

namespace pellion::test {

void SelectPpdQueue(TCUPSPrinter& printer, int dpi, const std::string& paper) {
  printer.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  printer.AddOption("PageSize", paper);
  printer.AddOption("Resolution", std::to_string(dpi) + "dpi");
}

std::string PrintJobFile(TJobFileInfo& info, const std::string& folder, const std::string& name,
                         const std::string& out, int dpi) {
  info.Folder = folder + "/";
  info.FileName = name;
  info.Copies = 1;
  TCUPSPrinter printer;
  SelectPpdQueue(printer, dpi);
  KeepDocumentsIn(printer, out);
  info.CreateFile(printer)->DoPrint();
  return out;
}

} // namespace pellion::test
