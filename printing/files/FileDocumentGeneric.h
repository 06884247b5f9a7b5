#pragma once
// Office documents: converted to PDF with LibreOffice, then printed like a generic file.

#include <chrono>

#include "platform/InputLimits.h"
#include "printing/files/FileBase.h"

namespace pellion {

class TFileDocumentGeneric : public TFileBase {
public:
  using TFileBase::TFileBase;
  // Converts and prints; the job id of the converted file's job (reported once). The converter
  // and every program it started are ended when the page goes (the printer's Cancelled, looked
  // at about every 200 ms), when its output has not grown for StallLimit and when it has run
  // for kOfficeConversionTimeLimit; what it left in its profile and temporary folders goes.
  uint32_t Print() override;
  uint32_t PrintPages(const TPageList&) override { return Print(); }
  int32_t GetPageCount() override { return 1; }

  // dir/name with the last extension replaced by ".pdf".
  static std::string ConvertedFileName(const std::string& path);

  std::chrono::steady_clock::duration StallLimit = kOfficeConversionStallLimit;
};

// DOC and XLS files with their own options are refused on this system.
class TFileWDOC : public TFileBase {
public:
  using TFileBase::TFileBase;
  uint32_t Print() override;
  uint32_t PrintPages(const TPageList& pages) override;
  int32_t GetPageCount() override;
};

} // namespace pellion
