#pragma once
// The handler of a binary print job: parses the payload, prints each file, follows the CUPS
// jobs and ends with {"result": "LodexJob done"} and the closing reply.

#include <memory>

#include "printing/jobs/PrintJobHandlerBase.h"

namespace pellion {

class TLodexJobParser;

class TPrintJobHandler : public TPrintJobHandlerBase {
public:
  TPrintJobHandler(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                   std::string id, std::shared_ptr<TStream> payload);
  ~TPrintJobHandler() override;
  void Execute() override;

protected:
  bool IsGroup() const override { return false; }
  const char* DoneText() const override { return "LodexJob done"; }

private:
  // Freed with the handler, which removes the job's temporary folder.
  std::unique_ptr<TLodexJobParser> parser_;
};

} // namespace pellion
