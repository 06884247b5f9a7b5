/*
 * Tests how print job statuses become text and JSON, and how the job watcher names states and
 * delivers notifications. FormatJobDate prints day-month-two-digit-year and adds the time unless
 * it is exactly midnight. ToJSON leaves out unset values and keeps a fixed key order. The watcher
 * takes several callbacks per job id, keeps calling them when one throws or unwatches, and drops a
 * job after a notification marked last.
 */
#include <gtest/gtest.h>

#include "printing/jobs/OstTypes.h"
#include "printing/jobs/PrintJobsWatcher.h"

namespace pellion {
namespace {

// Fails the current test if the date does not encode, and returns 0 in that case.
TDateTime Date(int year, int month, int day, int hour, int minute, int second) {
  TDateTime value = 0;
  EXPECT_TRUE(TryEncodeDateTime(year, month, day, hour, minute, second, value));
  return value;
}

// The year prints as two digits, so 1899 becomes "99". A value at exactly midnight drops the time
// part, while 00:00:01 keeps it.
TEST(JobStatus, DateFormat) {
  EXPECT_EQ(FormatJobDate(Date(2024, 3, 5, 14, 7, 9)), "5-3-24 14:07:09");
  EXPECT_EQ(FormatJobDate(Date(2005, 12, 31, 0, 0, 0)), "31-12-05");
  EXPECT_EQ(FormatJobDate(Date(2000, 2, 29, 23, 59, 59)), "29-2-00 23:59:59");
  EXPECT_EQ(FormatJobDate(Date(1899, 12, 30, 0, 0, 1)), "30-12-99 00:00:01");
  TDateTime value = 0;
  // 2023 is no leap year, month 13 and hour 24 are out of range, and each is refused.
  EXPECT_FALSE(TryEncodeDateTime(2023, 2, 29, 0, 0, 0, value));
  EXPECT_FALSE(TryEncodeDateTime(2023, 13, 1, 0, 0, 0, value));
  EXPECT_FALSE(TryEncodeDateTime(2023, 1, 1, 24, 0, 0, value));
}

// Name is set but never appears in the output, so only the listed fields are written.
TEST(JobStatus, JsonHoldsOnlyPresentValuesInOrder) {
  TPrintJobStatus status;
  status.Id = TNullableLongWord(12);
  status.State = TNullableLongWord(3);
  status.StateDescription = TNullableString("pending");
  status.Name = TNullableString("not sent");
  EXPECT_EQ(WriteJson(status.ToJSON()),
            WriteJson(Json::parse(R"({"id": 12, "state": 3, "state-description": "pending"})")));

  status.TotalPages = TNullableLongWord(4);
  status.CompletedPages = TNullableLongWord(4294967295u);
  status.DateCreation = TNullableDateTime(Date(2024, 3, 5, 14, 7, 9));
  status.DateCompleted = TNullableDateTime(Date(2024, 3, 5, 14, 7, 10));
  std::vector<std::string> keys;
  Json json = status.ToJSON();
  for (auto it = json.begin(); it != json.end(); ++it)
    keys.push_back(it.key());
  // After the first three keys, the added fields come out in alphabetical order, not the order in
  // which they were set.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "state", "state-description", "completed-pages",
                                            "date-completed", "date-creation", "total-pages"}));
  // 4294967295 is the largest 32-bit unsigned value, and it must survive the JSON conversion
  // unchanged.
  EXPECT_EQ(status.ToJSON()["completed-pages"], 4294967295u);
  EXPECT_EQ(status.ToJSON()["date-completed"], "5-3-24 14:07:10");
}

TEST(JobsWatcher, StateNames) {
  const char* names[] = {"pending",  "pending-held", "processing", "processing-stopped",
                         "canceled", "aborted",      "completed"};
  // States 3 through 9 map in order onto the seven names; 2 and 10 fall outside and give
  // "unknown".
  for (uint32_t state = 3; state <= 9; ++state)
    EXPECT_EQ(TPrintJobsWatcher::JobStateName(state), names[state - 3]);
  EXPECT_EQ(TPrintJobsWatcher::JobStateName(2), "unknown");
  EXPECT_EQ(TPrintJobsWatcher::JobStateName(10), "unknown");
}

// Unwatching from inside a callback does not skip the other callback for the same notification,
// and later notifications reach no one.
TEST(JobsWatcher, NotificationsCopyTheCallbacks) {
  TPrintJobsWatcher watcher;
  std::vector<std::string> calls;
  watcher.Watch(7, [&](uint32_t id, const TPrintJobStatus*, bool last) {
    calls.push_back("first " + std::to_string(id) + (last ? " last" : ""));
    watcher.Unwatch(7); // the other callbacks of this notification still run
  });
  watcher.Watch(7, [&](uint32_t, const TPrintJobStatus*, bool) { calls.push_back("second"); });
  watcher.NotifySubscribers(7, nullptr, false);
  EXPECT_EQ(calls, (std::vector<std::string>{"first 7", "second"}));
  EXPECT_FALSE(watcher.IsWatched(7));
  watcher.NotifySubscribers(7, nullptr, true);
  EXPECT_EQ(calls.size(), 2u);

  // The first callback for job 8 throws, and the second must still run; the final notification
  // also removes job 8.
  watcher.Watch(8, [&](uint32_t, const TPrintJobStatus*, bool) { throw std::runtime_error("x"); });
  watcher.Watch(8, [&](uint32_t, const TPrintJobStatus*, bool last) {
    calls.push_back(last ? "after failure, last" : "after failure");
  });
  watcher.NotifySubscribers(8, nullptr, true);
  EXPECT_EQ(calls.back(), "after failure, last");
  EXPECT_FALSE(watcher.IsWatched(8)) << "a finished job is dropped";
}

} // namespace
} // namespace pellion
