#include "printing/files/FileDocumentGeneric.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>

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

// How long the file at `path` has not grown (a file that is not there yet has size 0).
class TOutputGrowth {
public:
  explicit TOutputGrowth(std::string path) : path_(std::move(path)) {}
  std::chrono::steady_clock::duration StalledFor() {
    struct stat info {};
    const int64_t size = stat(path_.c_str(), &info) == 0 ? info.st_size : 0;
    const auto now = std::chrono::steady_clock::now();
    if (size > size_) {
      size_ = size;
      grewAt_ = now;
    }
    return now - grewAt_;
  }

private:
  std::string path_;
  int64_t size_ = 0;
  std::chrono::steady_clock::time_point grewAt_ = std::chrono::steady_clock::now();
};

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
  // Its temporary folders (lu*.tmp, with certificate stores) go in the job's folder, and with
  // it, also when the converter is ended before it could remove them.
  const std::string temp = dir + "/.office-temp";
  RemoveTree(temp);
  CreatePrivateFolder(temp);
  struct RemoveAfterwards {
    const std::string& temp;
    ~RemoveAfterwards() { RemoveTree(temp); }
  } removeTemp{temp};
  const std::string converted = ConvertedFileName(FileName);
  ProcessOptions options;
  options.timeoutMs = static_cast<int>(kOfficeConversionTimeLimit.count());
  options.extraEnvironment = {"TMPDIR=" + temp};
  // The converter starts programs of its own: ending it ends them too.
  options.ownProcessGroup = true;
  TOutputGrowth growth(converted);
  bool pageGone = false;
  options.stopWhen = [&] {
    pageGone = Printer && Printer->Cancelled && Printer->Cancelled();
    return pageGone || growth.StalledFor() > StallLimit;
  };
  ProcessResult result = RunProcess(office,
                                    {"-env:UserInstallation=file://" + profile, "--headless",
                                     "--convert-to", "pdf", "-outdir", dir, FileName},
                                    options);
  RemoveTree(profile);
  struct stat info {};
  if (!result.Succeeded() || stat(converted.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
    // What an ended conversion wrote is no document.
    if (!result.Succeeded())
      unlink(converted.c_str());
    if (pageGone)
      Printer->StopWhenCancelled();
    throw EJobFile(kNoLibreOffice);
  }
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
