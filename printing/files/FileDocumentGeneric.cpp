#include "printing/files/FileDocumentGeneric.h"

#include <sys/stat.h>

#include "platform/Process.h"
#include "platform/TempFiles.h"
#include "printing/files/FileGeneric.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

namespace {

const char kDocRefused[] = "Advanced DOC printing is not yet supported for UNIX systems";
const char kXlsRefused[] = "Advanced XLS printing is not yet supported for UNIX systems";
const char kNoLibreOffice[] =
    "LibreOffice software is required for printing this kind of document.";

std::string FolderOf(const std::string& path) {
  auto slash = path.find_last_of('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

} // namespace

std::unique_ptr<TFileBase> TJobFileDocumentGenericInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileDocumentGeneric>(FilePath(), &printer, this);
}

std::unique_ptr<TFileBase> TJobFileDOCInfo::CreateFile(TCUPSPrinter& printer) {
  return std::make_unique<TFileWDOC>(FilePath(), &printer, this);
}

std::unique_ptr<TFileBase> TJobFileXLSInfo::CreateFile(TCUPSPrinter&) {
  throw EJobFile(kXlsRefused);
}

std::string TFileDocumentGeneric::ConvertedFileName(const std::string& path) {
  auto slash = path.find_last_of('/');
  auto dot = path.find_last_of('.');
  std::string stem = dot == std::string::npos || (slash != std::string::npos && dot < slash)
                         ? path
                         : path.substr(0, dot);
  return stem + ".pdf";
}

uint32_t TFileDocumentGeneric::Print() {
  std::string dir = FolderOf(FileName);
  std::string office = FindSystemProgram("libreoffice");
  if (office.empty())
    throw EJobFile(kNoLibreOffice);
  // A profile of this conversion's own: a shared one could be planted or locked by another user,
  // and two conversions at once would collide.
  std::string profile = dir + "/.office-profile";
  ProcessOptions options;
  options.timeoutMs = 300000;
  ProcessResult result = RunProcess(office,
                                    {"-env:UserInstallation=file://" + profile, "--headless",
                                     "--convert-to", "pdf", "-outdir", dir, FileName},
                                    options);
  RemoveTree(profile);
  std::string converted = ConvertedFileName(FileName);
  struct stat info {};
  if (!result.Succeeded() || stat(converted.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
    throw EJobFile(kNoLibreOffice);
  TFileGeneric pdf(converted, Printer, Info);
  // Printed here so that its job is the one reported; the document itself has no job of its own.
  return pdf.Print();
}

uint32_t TFileWDOC::Print() {
  throw EJobFile(kDocRefused);
}
uint32_t TFileWDOC::PrintPages(const TPageList&) {
  throw EJobFile(kDocRefused);
}
int32_t TFileWDOC::GetPageCount() {
  throw EJobFile(kDocRefused);
}

} // namespace pellion
