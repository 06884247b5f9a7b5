#pragma once
// The binary print-job group (LodexJobGroup payload): a job count, the jobs area holding one
// LodexJob payload per job, and a JSON index of each job's byte range.

#include <cstdint>
#include <memory>
#include <vector>

#include "core/OstFileStream.h"
#include "printing/jobs/LodexJobParser.h"

namespace pellion {

struct TLodexJobInfo {
  int32_t StartIndex = 0;
  int32_t EndIndex = 0;
};

// One job of a group: its window over the group payload and its parser. The parser is declared
// last, so it goes (removing its temporary folder) before the window it reads.
struct TLodexGroupJob {
  std::unique_ptr<TOstFileStream> Window;
  std::unique_ptr<TLodexJobParser> Parser;
};

class TLodexJobGroupParser : public TClientJobParser {
public:
  // Reads and checks the header and the index; the payload must outlive the parser.
  explicit TLodexJobGroupParser(TStream& payload);
  ~TLodexJobGroupParser() override;

  // The parsed job i (0-based); raises the index errors or the job's own parse error.
  TLodexGroupJob GetJob(int32_t index);

  uint32_t Count = 0;
  std::vector<TLodexJobInfo> Jobs;

private:
  void ValidateJobs(const Json& index);

  TStream& payload_;
};

} // namespace pellion
