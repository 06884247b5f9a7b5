#pragma once
// Raw printer data: the file's bytes go to the printer unchanged, once per copy, in one job.

#include "printing/files/FileBase.h"

namespace pellion {

class TFileRAW : public TFileBase {
public:
  using TFileBase::TFileBase;
  // The whole file, whatever the list holds; the job id of the document.
  uint32_t PrintPages(const TPageList& pages) override;
  int32_t GetPageCount() override { return 1; }
};

} // namespace pellion
