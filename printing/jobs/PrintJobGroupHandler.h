#pragma once
// The handler of a binary print-job group: prints the group's jobs one after the other (a
// failing job is reported with its "client_job_index" and the next one goes on), follows every
// CUPS job and ends once with {"result": "LodexJobGroup done"} and the closing reply.

#include <memory>

#include "printing/jobs/PrintJobHandlerBase.h"

namespace pellion {

class TLodexJobGroupParser;

class TPrintJobGroupHandler : public TPrintJobHandlerBase {
public:
  TPrintJobGroupHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                        std::string id, std::shared_ptr<TStream> payload);
  ~TPrintJobGroupHandler() override;
  void Execute() override;

protected:
  bool IsGroup() const override { return true; }
  const char* DoneText() const override { return "LodexJobGroup done"; }

private:
  void PrintJobs();

  std::unique_ptr<TLodexJobGroupParser> groupParser_;
};

} // namespace pellion
