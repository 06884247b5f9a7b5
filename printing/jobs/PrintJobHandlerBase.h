#pragma once
// What the print-job handler and the print-job group handler share: printing the files of one
// parsed job on its printer kind, following every CUPS job that printing creates, forwarding
// each job status, and the done reply once printing has ended and no watched job remains.

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "server/Subscriber.h"

namespace pellion {

class TJobFileInfo;
class TLodexJobParser;
class TPrintJobStatus;
class TPrintJobsWatcher;

// One watched job: the group job that created it (-1 for a single job) and that job's folder.
struct TPrintJobIDData {
  int32_t ClientJobIndex = -1;
  std::string Folder;
  // Its first status (which carries the job id) has reached the page.
  bool Reported = false;
};

class TPrintJobHandlerBase : public TSubscriber,
                             public std::enable_shared_from_this<TPrintJobHandlerBase> {
public:
  TPrintJobHandlerBase(const std::shared_ptr<SubscriberManager>& dispatcher, int typeCode,
                       std::string id, std::shared_ptr<TStream> payload);
  // Unwatches every job still watched.
  ~TPrintJobHandlerBase() override;

  // The shared job watcher, handed over by the printing capability; none when it did not start
  // (jobs then report at once that they cannot be watched).
  std::shared_ptr<TPrintJobsWatcher> PrintJobsWatcher;

  // Runs on the watcher thread.
  void JobStatusChanged(uint32_t jobId, const TPrintJobStatus* status, bool finished);

protected:
  // Prints every file of the parser in order; a failing file stops the job with the
  // "Job cancelled" error reply (last for a single job). False when a file failed.
  bool PrintFiles(TLodexJobParser& parser, int32_t clientJobIndex);
  // The print loop has ended: the done reply follows once no watched job remains (at once when
  // none does and `doneWithoutJobs`).
  void PrintingEnded(bool doneWithoutJobs);
  // The error reply of a failed job or file: {"file", "id": -1, ["client_job_index"],
  // "description": "Job cancelled: " + message}.
  void SendJobCancelled(const std::string& file, int32_t clientJobIndex,
                        const std::string& message);

  virtual bool IsGroup() const = 0;
  virtual const char* DoneText() const = 0;

private:
  void JobCreated(uint32_t jobId);
  void ManualDuplexPrompt(const std::string& message);
  Json WithJobIndex(Json json, int32_t clientJobIndex) const;
  // Sends the done reply when printing has ended and nothing is watched; once.
  void SendDoneWhenComplete();
  // Every watched job's first status has been sent (under the map lock).
  bool AllReported() const;

  std::mutex mapLock_;
  std::map<uint32_t, TPrintJobIDData> jobs_;
  bool printing_ = false;
  bool watchedAny_ = false;
  bool doneWithoutJobs_ = false;
  // Set once the request was closed (done or an error with last): no more replies.
  bool ended_ = false;
  bool destroying_ = false;
  TJobFileInfo* currentInfo_ = nullptr;
  int32_t clientJobIndex_ = -1;
  // Signalled when a watched job has reported its first status or finished.
  std::condition_variable firstStatus_;
};

} // namespace pellion
