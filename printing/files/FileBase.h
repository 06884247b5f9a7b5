#pragma once
// The object that prints one job file: page range, page list, reverse order, manual duplex in
// two passes, the CUPS job-id lookup and the job-created notification.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "printing/files/JobFileInfo.h"

namespace pellion {

using TPageList = std::vector<std::string>;

class TFileBase {
public:
  TFileBase(std::string fileName, TCUPSPrinter* printer, TJobFileInfo* info);
  virtual ~TFileBase();
  TFileBase(const TFileBase&) = delete;
  TFileBase& operator=(const TFileBase&) = delete;

  // Entry point of the printer kinds; raises on failure.
  void DoPrint();

  // Every page as one job; returns the CUPS job id, 0 when none is known.
  virtual uint32_t Print();
  virtual uint32_t PrintPages(const TPageList& pages) = 0;
  virtual int32_t GetPageCount() = 0;

  bool ValidatePageRange(const std::string& range);
  static bool ValidatePageRange(const std::string& range, int32_t pageCount);
  // pass is 0 or 1 (manual duplex).
  static TPageList BuildPageList(const std::string& range, bool manualDuplex, bool reverse,
                                 int pass);
  static TPageList ReverseStringList(const TPageList& list);
  // The id of the first job whose name contains `text` (unfinished ones first) among the jobs
  // newer than `newerThan` (NewestCupsJobId before the job was submitted), 0 when none.
  static uint32_t FindCupsJobId(const std::string& text, uint32_t newerThan);
  // The newest job id that the scheduler lists; 0 when it lists none or cannot be reached.
  static uint32_t NewestCupsJobId();

  const std::string& GetFileName() const { return FileName; }
  // A custom paper with both sides non-zero (already in inches, set by the printer kind).
  bool HasCustomPaper() const;

protected:
  std::function<void(const std::string&)> OnManualDuplex;
  std::function<void(uint32_t)> OnJobCreated;
  TJobFileInfo* Info;
  std::string FileName;
  TCUPSPrinter* Printer;
  std::shared_ptr<TCustomPaperSize> CustomPaper;

private:
  // A job whose id the printing did not give (0) is looked up by title among the jobs newer
  // than `newestBefore`.
  void ReportJob(uint32_t jobId, uint32_t newestBefore);
  void PrintPass(const TJobFileInfoDuplexable& info, int pass);
};

} // namespace pellion
