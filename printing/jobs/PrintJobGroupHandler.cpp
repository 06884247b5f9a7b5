#include "printing/jobs/PrintJobGroupHandler.h"

#include "printing/jobs/LodexJobGroupParser.h"

namespace pellion {

TPrintJobGroupHandler::TPrintJobGroupHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                             int typeCode, std::string id,
                                             std::shared_ptr<TStream> payload)
    : TPrintJobHandlerBase(dispatcher, typeCode, std::move(id), std::move(payload)) {}

TPrintJobGroupHandler::~TPrintJobGroupHandler() = default;

void TPrintJobGroupHandler::Execute() {
  try {
    groupParser_ = std::make_unique<TLodexJobGroupParser>(*Payload());
  } catch (const std::exception& error) {
    SendError(error.what(), ekOperation, true);
    return;
  }
  SendJSON({{"result", "Parsing OK. Starting printing"}}, false);
  PrintJobs();
  // The group has ended once every job was tried and no watched job remains.
  PrintingEnded(true);
}

void TPrintJobGroupHandler::PrintJobs() {
  for (uint32_t i = 0; i < groupParser_->Count && !PageGone(); ++i) {
    auto index = static_cast<int32_t>(i);
    TLodexGroupJob job;
    try {
      job = groupParser_->GetJob(index);
    } catch (const std::exception& error) {
      SendJobCancelled("", index, error.what());
      continue;
    }
    PrintFiles(*job.Parser, index);
    // Leaving the scope frees the job's parser (and its temporary folder), then its window.
  }
}

} // namespace pellion
