/*
 * Sets up a one-copy job file and a CUPS printer on the private scheduler's PPD queue, then prints
 * it so the PostScript lands in a file instead of being submitted.
 */
#include "PsPrinter.h"

#include "printing/files/FileBase.h"

namespace pellion::test {

void SelectPpdQueue(TCUPSPrinter& printer, int dpi, const std::string& paper) {
  printer.SetPrinter(CupsdEnvironment::Get().PpdQueue());
  printer.AddOption("PageSize", paper);
  printer.AddOption("Resolution", std::to_string(dpi) + "dpi");
}

void DescribeJobFile(TJobFileInfo& info, const std::string& folder, const std::string& name) {
  info.Folder = folder + "/";
  info.FileName = name;
  info.Copies = 1;
}

std::string PrintJobFile(TJobFileInfo& info, const std::string& folder, const std::string& name,
                         const std::string& out, int dpi) {
  DescribeJobFile(info, folder, name);
  TCUPSPrinter printer;
  SelectPpdQueue(printer, dpi);
  KeepDocumentsIn(printer, out);
  // The printer's file name and queue options must be set before DoPrint, since the job file is
  // created from this printer.
  info.CreateFile(printer)->DoPrint();
  return out;
}

} // namespace pellion::test
