/*
 * Keeps the statuses of the CUPS jobs that subscribers watch, polling them on a background thread.
 * Each poll takes the watched ids under the lock, asks CUPS for each job's attributes through one
 * connection, which is opened lazily and reused, and stores the status. The job's callbacks are
 * then run outside the lock. A job in a finished state is unwatched after its callbacks have run.
 * Watch, Unwatch and the poll share both maps through lock_; the connection belongs to the polling
 * thread.
 */
#include "printing/jobs/PrintJobsWatcher.h"

#include <cups/cups.h>
#include <strings.h>

#include "platform/Thread.h"

namespace pellion {

TPrintJobsWatcher::TPrintJobsWatcher() = default;

// Stopping first means the thread no longer reads the maps while they are cleared.
TPrintJobsWatcher::~TPrintJobsWatcher() {
  Stop();
  std::lock_guard lock(lock_);
  subscriptions_.clear();
  statuses_.clear();
}

void TPrintJobsWatcher::Start() {
  // Calling Start again while the thread exists does nothing.
  if (!thread_)
    thread_ = std::make_unique<Thread>([this] { Execute(); });
}

void TPrintJobsWatcher::Stop() {
  if (thread_) {
    thread_->RequestTerminate();
    thread_->Join();
    thread_.reset();
  }
  // The connection is closed only after the thread has been joined, so no poll is still using it.
  DisconnectFromCups();
}

void TPrintJobsWatcher::Watch(uint32_t jobId, TPrintJobUpdateEvent callback) {
  std::lock_guard lock(lock_);
  // The first Watch of an id creates its entry. Watching the same id again adds another callback
  // to the same entry.
  TSubscriptionEntry& entry = subscriptions_[jobId];
  entry.Callbacks.push_back(std::move(callback));
  entry.Watched = std::chrono::steady_clock::now();
}

void TPrintJobsWatcher::Unwatch(uint32_t jobId) {
  std::lock_guard lock(lock_);
  subscriptions_.erase(jobId);
  // Also drops the status the last poll stored for that job.
  statuses_.erase(jobId);
}

bool TPrintJobsWatcher::IsWatched(uint32_t jobId) {
  std::lock_guard lock(lock_);
  return subscriptions_.count(jobId) != 0;
}

void TPrintJobsWatcher::NotifySubscribers(uint32_t jobId, const TPrintJobStatus* status,
                                          bool finished) {
  std::vector<TPrintJobUpdateEvent> callbacks;
  {
    std::lock_guard lock(lock_);
    auto found = subscriptions_.find(jobId);
    if (found == subscriptions_.end())
      return;
    // The callbacks are copied so that they run without lock_ held. A callback may therefore call
    // Watch or Unwatch without deadlocking on the mutex, which is not recursive.
    callbacks = found->second.Callbacks;
  }
  for (const TPrintJobUpdateEvent& callback : callbacks) {
    try {
      callback(jobId, status, finished);
    } catch (...) {
      // A subscriber's failure is its own; the others are still told.
    }
  }
  // Runs only after every callback has seen the final status.
  if (finished)
    Unwatch(jobId);
}

void TPrintJobsWatcher::Execute() {
  Thread& self = *Thread::Current();
  while (!self.TerminateRequested()) {
    Poll();
    self.WaitForTerminate(PollInterval);
  }
}

void TPrintJobsWatcher::Poll() {
  std::vector<uint32_t> ids;
  {
    std::lock_guard lock(lock_);
    // A snapshot of the watched ids; jobs watched during the poll are picked up at the next one.
    for (const auto& [id, entry] : subscriptions_)
      ids.push_back(id);
  }
  // CUPS may start after the agent, or restart: the connection is tried again at every poll.
  if (ids.empty() || !ConnectToCups())
    return;
  for (uint32_t id : ids) {
    std::unique_ptr<TPrintJobStatus> status = GetJobStatus(id);
    // Skips jobs with no answer or no state; they are tried again at the next poll.
    if (!status || !status->State.HasValue)
      continue;
    uint32_t state = status->State.GetValue();
    // Stopped, canceled, aborted and completed count as finished; pending, held and processing do
    // not.
    bool finished = state >= IPP_JSTATE_STOPPED && state <= IPP_JSTATE_COMPLETED;
    // A status is only returned when the response carried a job-id, so Id has a value here.
    uint32_t statusId = status->Id.GetValue();
    // Taken before the move; statuses_ owns the status while the subscribers are called.
    const TPrintJobStatus* delivered = status.get();
    {
      std::lock_guard lock(lock_);
      if (!subscriptions_.count(statusId))
        continue; // unwatched meanwhile
      statuses_[statusId] = std::move(status);
    }
    NotifySubscribers(statusId, delivered, finished);
  }
}

bool TPrintJobsWatcher::ConnectToCups() {
  if (connection_)
    return true;
  // Blocking connection to the configured scheduler, with a 30-second timeout.
  connection_ = httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC, cupsEncryption(), 1,
                             30000, nullptr);
  return connection_ != nullptr;
}

void TPrintJobsWatcher::DisconnectFromCups() {
  if (connection_) {
    httpClose(connection_);
    connection_ = nullptr;
  }
}

// Names of the IPP job-state values 3 to 9; any other value is "unknown".
std::string TPrintJobsWatcher::JobStateName(uint32_t state) {
  switch (state) {
  case 3:
    return "pending";
  case 4:
    return "pending-held";
  case 5:
    return "processing";
  case 6:
    return "processing-stopped";
  case 7:
    return "canceled";
  case 8:
    return "aborted";
  case 9:
    return "completed";
  default:
    return "unknown";
  }
}

namespace {

const char* const kRequestedAttributes[] = {"job-id",
                                            "job-name",
                                            "job-state",
                                            "date-time-at-creation",
                                            "date-time-at-processing",
                                            "date-time-at-completed",
                                            "job-media-sheets",
                                            "job-media-sheets-completed",
                                            "job-printer-uri",
                                            "job-originating-user-name",
                                            "job-more-info",
                                            "job-detailed-status-messages"};

// Negative integers wrap around in the unsigned field.
void ReadInteger(ipp_t* response, const char* name, TNullableLongWord& field) {
  if (ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_INTEGER))
    field = TNullableLongWord(static_cast<uint32_t>(ippGetInteger(attr, 0)));
}

void ReadText(ipp_t* response, const char* name, ipp_tag_t tag, TNullableString& field) {
  if (ipp_attribute_t* attr = ippFindAttribute(response, name, tag))
    if (const char* text = ippGetString(attr, 0, nullptr))
      field = TNullableString(text);
}

// False when the attribute is there but holds no valid date.
bool ReadDate(ipp_t* response, const char* name, TNullableDateTime& field) {
  ipp_attribute_t* attr = ippFindAttribute(response, name, IPP_TAG_DATE);
  if (!attr)
    return true;
  const ipp_uchar_t* date = ippGetDate(attr, 0);
  if (!date)
    return false;
  TDateTime value = 0;
  // An IPP dateTime starts with the year in two big-endian bytes, followed by month, day, hour,
  // minute and second; bytes {7, 208} give 7 * 256 + 208 = 2000. The deciseconds and UTC offset
  // that follow are not used.
  if (!TryEncodeDateTime(date[0] << 8 | date[1], date[2], date[3], date[4], date[5], date[6],
                         value))
    return false;
  field = TNullableDateTime(value);
  return true;
}

} // namespace

std::unique_ptr<TPrintJobStatus> TPrintJobsWatcher::GetJobStatus(uint32_t jobId) {
  if (!connection_)
    return nullptr;
  ipp_t* request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
  // The job is named by its job-id together with this printer-uri.
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, "ipp://localhost");
  ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes",
                static_cast<int>(std::size(kRequestedAttributes)), nullptr, kRequestedAttributes);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr,
               cupsUser());
  ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", static_cast<int>(jobId));
  // cupsDoRequest takes ownership of the request and frees it, so only the response is deleted
  // below.
  ipp_t* response = cupsDoRequest(connection_, request, "/");
  if (!response)
    return nullptr;
  auto status = std::make_unique<TPrintJobStatus>();
  bool valid = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER) != nullptr;
  if (valid) {
    ReadInteger(response, "job-id", status->Id);
    ReadText(response, "job-name", IPP_TAG_NAME, status->Name);
    if (ipp_attribute_t* state = ippFindAttribute(response, "job-state", IPP_TAG_ENUM)) {
      auto value = static_cast<uint32_t>(ippGetInteger(state, 0));
      status->State = TNullableLongWord(value);
      status->StateDescription = TNullableString(JobStateName(value));
    }
    // When CUPS sends detailed status messages, they replace the state name set just above.
    ReadText(response, "job-detailed-status-messages", IPP_TAG_NAME, status->StateDescription);
    // One invalid date rejects the whole status; because of short-circuiting, the dates after it
    // are not read.
    valid = ReadDate(response, "date-time-at-creation", status->DateCreation) &&
            ReadDate(response, "date-time-at-processing", status->DateProcessing) &&
            ReadDate(response, "date-time-at-completed", status->DateCompleted);
    ReadInteger(response, "job-media-sheets", status->TotalPages);
    ReadInteger(response, "job-media-sheets-completed", status->CompletedPages);
    TNullableString uri;
    ReadText(response, "job-printer-uri", IPP_TAG_URI, uri);
    if (uri.HasValue) {
      std::string text = uri.GetValue();
      static const std::string prefix = "ipp://localhost/printers/";
      for (size_t at = 0; at + prefix.size() <= text.size(); ++at)
        if (strncasecmp(text.c_str() + at, prefix.c_str(), prefix.size()) == 0) {
          text.erase(at, prefix.size());
          break;
        }
      status->PrinterName = TNullableString(text);
    }
    ReadText(response, "job-originating-user-name", IPP_TAG_NAME, status->UserName);
  }
  ippDelete(response);
  // An invalid status is returned as nullptr, which Poll skips until the next poll.
  return valid ? std::move(status) : nullptr;
}

} // namespace pellion
