#pragma once
// Follows the CUPS jobs that pages submitted: once a second asks CUPS for the attributes of
// every watched job and hands the status to the job's subscribers, telling them when the job has
// finished (states 6 to 9); a finished job is then dropped. One watcher serves every connection.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "printing/jobs/OstTypes.h"

typedef struct _http_s http_t;

namespace pellion {

class Thread;

// A subscriber's callback, run on the watcher thread. The status is valid only during the call;
// last is true when the job has finished.
using TPrintJobUpdateEvent =
    std::function<void(uint32_t jobId, const TPrintJobStatus* status, bool last)>;

class TPrintJobsWatcher {
public:
  TPrintJobsWatcher();
  // Ends the thread (waiting for it), then drops every subscription.
  ~TPrintJobsWatcher();
  TPrintJobsWatcher(const TPrintJobsWatcher&) = delete;
  TPrintJobsWatcher& operator=(const TPrintJobsWatcher&) = delete;

  // Starts polling (created idle, started by the main form).
  void Start();
  void Stop();

  void Watch(uint32_t jobId, TPrintJobUpdateEvent callback);
  // Drops the job with all its callbacks; an id that is not watched is ignored.
  void Unwatch(uint32_t jobId);
  bool IsWatched(uint32_t jobId);
  // Calls the job's callbacks (copied under the lock, called outside it); unwatches a finished
  // job afterwards.
  void NotifySubscribers(uint32_t jobId, const TPrintJobStatus* status, bool finished);

  // One poll of every watched job (the thread's loop body; public for tests).
  void Poll();
  // The job's status, or none when CUPS gave no answer or no job-id.
  std::unique_ptr<TPrintJobStatus> GetJobStatus(uint32_t jobId);
  // Opens the CUPS connection when it is not open; false when CUPS cannot be reached.
  bool ConnectToCups();
  static std::string JobStateName(uint32_t state);

  std::chrono::milliseconds PollInterval{1000};
  // How long a request about to close waits for the first status of a job it watches (ten polls
  // of a busy scheduler): the status carries the job id the page must learn of, and a watcher
  // that never reports must not keep the request open.
  std::chrono::milliseconds FirstStatusWait{10000};

private:
  struct TSubscriptionEntry {
    std::vector<TPrintJobUpdateEvent> Callbacks;
    std::chrono::steady_clock::time_point Watched;
  };

  void Execute();
  void DisconnectFromCups();

  std::mutex lock_;
  std::map<uint32_t, std::unique_ptr<TPrintJobStatus>> statuses_;
  std::map<uint32_t, TSubscriptionEntry> subscriptions_;
  // Used by the watcher thread only (and by direct Poll calls in tests).
  http_t* connection_ = nullptr;
  std::unique_ptr<Thread> thread_;
};

} // namespace pellion
