#include "printing/jobs/PrintJobHandler.h"

#include "printing/jobs/LodexJobParser.h"

namespace pellion {

TPrintJobHandler::TPrintJobHandler(const std::shared_ptr<SubscriberManager>& dispatcher,
                                   int typeCode, std::string id, std::shared_ptr<TStream> payload)
    : TPrintJobHandlerBase(dispatcher, typeCode, std::move(id), std::move(payload)) {}

TPrintJobHandler::~TPrintJobHandler() = default;

void TPrintJobHandler::Execute() {
  try {
    parser_ = std::make_unique<TLodexJobParser>(*Payload());
  } catch (const std::exception& error) {
    SendError(error.what(), ekOperation, true);
    return;
  }
  SendJSON({{"result", "Parsing OK. Starting printing"}}, false);
  // A single job whose files created no CUPS job stays open until the connection closes.
  if (PrintFiles(*parser_, -1))
    PrintingEnded(false);
  else
    parser_.reset(); // a failed job keeps no temporary folder until the handler is freed
}

} // namespace pellion
