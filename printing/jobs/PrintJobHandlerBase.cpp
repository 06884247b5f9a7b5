#include "printing/jobs/PrintJobHandlerBase.h"

#include <chrono>

#include "platform/InputLimits.h"
#include "printing/files/JobFileInfo.h"
#include "printing/jobs/LodexJobParser.h"
#include "printing/jobs/OstTypes.h"
#include "printing/jobs/PrintJobsWatcher.h"
#include "printing/printers/OSPrinters.h"

namespace pellion {

TPrintJobHandlerBase::TPrintJobHandlerBase(const std::shared_ptr<SubscriberManager>& dispatcher,
                                           int typeCode, std::string id,
                                           std::shared_ptr<TStream> payload)
    : TSubscriber(dispatcher, typeCode, std::move(id), std::move(payload)) {}

TPrintJobHandlerBase::~TPrintJobHandlerBase() {
  std::vector<uint32_t> watched;
  {
    std::lock_guard lock(mapLock_);
    destroying_ = true;
    for (const auto& [jobId, data] : jobs_)
      watched.push_back(jobId);
    jobs_.clear();
  }
  if (PrintJobsWatcher)
    for (uint32_t jobId : watched)
      PrintJobsWatcher->Unwatch(jobId);
}

bool TPrintJobHandlerBase::PrintFiles(TLodexJobParser& parser, int32_t clientJobIndex) {
  {
    std::lock_guard lock(mapLock_);
    printing_ = true;
    clientJobIndex_ = clientJobIndex;
  }
  TLodexPrinterParser& kind = *parser.PrinterInfo;
  // A page that went away stops its job at the job's next look: nothing more is sent for it.
  // The job looks at every printed page, and while a decoding helper or a converter works for
  // it; looking reads the page's connection ahead, so it is done again only after
  // kPageGoneLookInterval.
  auto pageGone = [this, lookedAt = std::chrono::steady_clock::time_point(),
                   gone = false]() mutable {
    const auto now = std::chrono::steady_clock::now();
    if (!gone && now - lookedAt >= kPageGoneLookInterval) {
      lookedAt = now;
      gone = PageGone();
    }
    return gone;
  };
  kind.Cancelled = pageGone;
  for (const auto& info : parser.Files) {
    if (PageGone())
      return false;
    currentInfo_ = info.get();
    try {
      TCUPSPrinter printer;
      printer.Cancelled = pageGone;
      info->OnJobCreated = [this](uint32_t jobId) { JobCreated(jobId); };
      info->OnDecryptPassword = [this](const std::string& text) {
        return DecryptFilePassword(text);
      };
      info->OnManualDuplex = [this](const std::string& message) { ManualDuplexPrompt(message); };
      info->Folder = parser.ExtractFile(info->FileName, info->FileContentType);
      kind.Copies = info->Copies;
      if (kind.PrintsThroughCups())
        printer.SetRawMode(parser.FileType == ftRaw);
      kind.Print(*info, printer);
    } catch (const std::exception& error) {
      currentInfo_ = nullptr;
      SendJobCancelled(info->FileName, clientJobIndex, error.what());
      return false;
    }
    currentInfo_ = nullptr;
  }
  return true;
}

void TPrintJobHandlerBase::SendJobCancelled(const std::string& file, int32_t clientJobIndex,
                                            const std::string& message) {
  Json reply = {{"file", file}, {"id", -1}};
  if (IsGroup())
    reply["client_job_index"] = clientJobIndex;
  reply["description"] = "Job cancelled: " + message;
  // A group goes on with its next job; a single job ends here.
  if (IsGroup()) {
    SendError(WriteJson(reply), ekOperation, false);
    return;
  }
  // The page learns of every job printed before the request closes: the error waits for the
  // earlier files' first statuses (each carries its job id), but only as long as the watcher
  // allows, so that a watcher that never reports cannot keep the request open.
  const std::chrono::milliseconds limit = PrintJobsWatcher && !PageGone()
                                              ? PrintJobsWatcher->FirstStatusWait
                                              : std::chrono::milliseconds(0);
  {
    std::unique_lock lock(mapLock_);
    firstStatus_.wait_for(lock, limit, [this] { return ended_ || AllReported(); });
    if (ended_ || destroying_)
      return;
    ended_ = true;
  }
  SendError(WriteJson(reply), ekOperation, true);
}

bool TPrintJobHandlerBase::AllReported() const {
  for (const auto& [jobId, data] : jobs_)
    if (!data.Reported)
      return false;
  return true;
}

Json TPrintJobHandlerBase::WithJobIndex(Json json, int32_t clientJobIndex) const {
  if (IsGroup())
    json["client_job_index"] = clientJobIndex;
  return json;
}

void TPrintJobHandlerBase::JobCreated(uint32_t jobId) {
  if (jobId == 0 || !PrintJobsWatcher) {
    Json reply = {{"file", currentInfo_ ? currentInfo_->Folder : std::string()}, {"id", -1}};
    reply = WithJobIndex(reply, clientJobIndex_);
    reply["description"] = "Print job of this file could not be watched";
    SendJSON(reply, false);
    return;
  }
  {
    std::lock_guard lock(mapLock_);
    jobs_[jobId] = {clientJobIndex_, currentInfo_ ? currentInfo_->Folder : std::string()};
    watchedAny_ = true;
  }
  std::weak_ptr<TPrintJobHandlerBase> self = weak_from_this();
  PrintJobsWatcher->Watch(jobId, [self](uint32_t id, const TPrintJobStatus* status, bool last) {
    // Holding the handler keeps it alive for the length of the notification.
    if (auto handler = self.lock())
      handler->JobStatusChanged(id, status, last);
  });
}

void TPrintJobHandlerBase::ManualDuplexPrompt(const std::string& message) {
  std::string text = message.empty()
                         ? "First half of the print job has been printed.\r\nPlease flip over the "
                           "printed papers for the second side printing and then click [OK];"
                         : message;
  ShowMessageDialog(text, MessageIcon::Information, MessageButtons::Ok);
}

void TPrintJobHandlerBase::JobStatusChanged(uint32_t jobId, const TPrintJobStatus* status,
                                            bool finished) {
  int32_t clientJobIndex = -1;
  {
    std::lock_guard lock(mapLock_);
    auto found = jobs_.find(jobId);
    if (destroying_ || ended_ || found == jobs_.end())
      return;
    clientJobIndex = found->second.ClientJobIndex;
  }
  if (status)
    SendJSON(WithJobIndex(status->ToJSON(), clientJobIndex), false);
  {
    std::lock_guard lock(mapLock_);
    if (finished)
      jobs_.erase(jobId);
    else if (auto found = jobs_.find(jobId); status && found != jobs_.end())
      found->second.Reported = true;
  }
  firstStatus_.notify_all();
  if (finished)
    SendDoneWhenComplete();
}

void TPrintJobHandlerBase::PrintingEnded(bool doneWithoutJobs) {
  {
    std::lock_guard lock(mapLock_);
    printing_ = false;
    doneWithoutJobs_ = doneWithoutJobs;
  }
  SendDoneWhenComplete();
}

void TPrintJobHandlerBase::SendDoneWhenComplete() {
  {
    std::lock_guard lock(mapLock_);
    if (ended_ || destroying_ || printing_ || !jobs_.empty() || (!watchedAny_ && !doneWithoutJobs_))
      return;
    ended_ = true;
  }
  SendJSON({{"result", DoneText()}}, true);
}

} // namespace pellion
