#pragma once
// A file that CUPS converts itself: handed to lpr with a title that names the file's path, so
// that the job can be found again.

#include "printing/files/FileBase.h"

namespace pellion {

class TFileGeneric : public TFileBase {
public:
  using TFileBase::TFileBase;
  // Runs lpr; the job id of the submitted job (0 when it cannot be found). Raises when lpr fails.
  uint32_t Print() override;
  uint32_t PrintPages(const TPageList&) override { return Print(); }
  int32_t GetPageCount() override { return 1; }
};

} // namespace pellion
