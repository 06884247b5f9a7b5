// The job watcher against a private scheduler: statuses of real jobs until they finish, a held
// job that is cancelled, a scheduler that appears after the watcher started, and one that
// crashes while a job is watched and comes back.
#include <cups/cups.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "printing/jobs/PrintJobsWatcher.h"
#include "support/Cupsd.h"
#include "support/TestSupport.h"

namespace pellion {
namespace {

using test::CupsdEnvironment;
using test::PrivateCupsd;

auto* const printJobsWatcherCupsd = testing::AddGlobalTestEnvironment(new test::CupsdEnvironment);

// Collects what the watcher reports for one job.
struct Reports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<uint32_t> states;
  std::vector<Json> json;
  bool finished = false;

  TPrintJobUpdateEvent Callback() {
    return [this](uint32_t, const TPrintJobStatus* status, bool last) {
      std::lock_guard lock(mutex);
      states.push_back(status->State.GetValue());
      json.push_back(status->ToJSON());
      finished = finished || last;
      changed.notify_all();
    };
  }
  bool WaitFor(std::function<bool()> condition) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, std::chrono::seconds(90), condition);
  }
};

// "request id is pellion_raw-12 (1 file(s))" -> 12
uint32_t JobIdOf(const std::string& lpOutput) {
  auto dash = lpOutput.find('-', lpOutput.find("request id is "));
  return static_cast<uint32_t>(std::stoul(lpOutput.substr(dash + 1)));
}

uint32_t SubmitRaw(const std::vector<std::string>& extra = {}) {
  PrivateCupsd& server = CupsdEnvironment::Get();
  test::TempDir folder;
  test::WriteFile(folder / "job.bin", "raw job");
  std::vector<std::string> args{"-d", server.RawQueue(), "-o", "raw"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.push_back(folder / "job.bin");
  return JobIdOf(server.RunTool("lp", args));
}

TEST(JobsWatcherCups, ReportsEverySecondUntilCompleted) {
  TPrintJobsWatcher watcher;
  watcher.PollInterval = std::chrono::milliseconds(200);
  Reports reports;
  uint32_t id = SubmitRaw();
  watcher.Watch(id, reports.Callback());
  Reports second;
  watcher.Watch(id, second.Callback());
  watcher.Start();
  ASSERT_TRUE(reports.WaitFor([&] { return reports.finished; }));
  ASSERT_TRUE(second.WaitFor([&] { return second.finished; }));
  EXPECT_EQ(reports.states.back(), 9u);
  EXPECT_EQ(reports.states, second.states);
  const Json& last = reports.json.back();
  EXPECT_EQ(last["id"], id);
  EXPECT_EQ(last["state-description"], "completed");
  EXPECT_TRUE(last.contains("date-creation"));
  EXPECT_TRUE(last.contains("date-completed"));
  // The watcher drops a finished job after its callbacks have returned: once its thread has
  // ended, that has happened.
  watcher.Stop();
  EXPECT_FALSE(watcher.IsWatched(id));
}

TEST(JobsWatcherCups, HeldJobThenCancelled) {
  TPrintJobsWatcher watcher;
  watcher.PollInterval = std::chrono::milliseconds(100);
  Reports reports;
  uint32_t id = SubmitRaw({"-H", "hold"});
  watcher.Watch(id, reports.Callback());
  watcher.Start();
  ASSERT_TRUE(reports.WaitFor([&] { return reports.states.size() >= 2; }));
  {
    std::lock_guard lock(reports.mutex); // the watcher goes on reporting the held job
    EXPECT_EQ(reports.states[0], 4u);
    EXPECT_FALSE(reports.finished) << "a held job is not finished";
  }
  CupsdEnvironment::Get().RunTool("cancel", {std::to_string(id)});
  ASSERT_TRUE(reports.WaitFor([&] { return reports.finished; }));
  EXPECT_EQ(reports.states.back(), 7u);
  EXPECT_EQ(reports.json.back()["state-description"], "canceled");
}

TEST(JobsWatcherCups, UnknownJobGivesNoStatusAndStaysWatched) {
  TPrintJobsWatcher watcher;
  ASSERT_TRUE(watcher.ConnectToCups());
  EXPECT_EQ(watcher.GetJobStatus(999999), nullptr);
  bool called = false;
  watcher.Watch(999999, [&](uint32_t, const TPrintJobStatus*, bool) { called = true; });
  watcher.Poll();
  EXPECT_FALSE(called);
  EXPECT_TRUE(watcher.IsWatched(999999));
}

TEST(JobsWatcherCups, ConnectsOnceTheSchedulerAnswers) {
  PrivateCupsd& server = CupsdEnvironment::Get();
  uint32_t id = SubmitRaw();
  Reports reports;
  TPrintJobsWatcher watcher;
  watcher.Watch(id, reports.Callback());
  // Nothing listens here: the polls find no scheduler.
  std::string nowhere = "localhost:" + std::to_string(test::FreeLocalPort());
  setenv("CUPS_SERVER", nowhere.c_str(), 1);
  cupsSetServer(nullptr);
  EXPECT_FALSE(watcher.ConnectToCups());
  watcher.Poll();
  EXPECT_TRUE(reports.states.empty());
  server.Activate();
  for (int poll = 0; poll < 600 && !reports.finished; ++poll) {
    watcher.Poll();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  EXPECT_TRUE(reports.finished);
}

TEST(JobsWatcherCups, SchedulerCrashWhileAJobIsWatchedThenBack) {
  PrivateCupsd crashing; // of its own: the shared scheduler stays up for the others
  crashing.Activate();
  test::TempDir folder;
  test::WriteFile(folder / "job.bin", "raw job");
  uint32_t id = JobIdOf(crashing.RunTool(
      "lp", {"-d", crashing.RawQueue(), "-o", "raw", "-H", "hold", folder / "job.bin"}));
  TPrintJobsWatcher watcher;
  watcher.PollInterval = std::chrono::milliseconds(100);
  Reports reports;
  watcher.Watch(id, reports.Callback());
  watcher.Start();
  ASSERT_TRUE(reports.WaitFor([&] { return !reports.states.empty(); }));

  crashing.Crash();
  // Some polls run against the dead scheduler: they may report nothing, but must neither end
  // the watch nor crash.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  EXPECT_TRUE(watcher.IsWatched(id));
  {
    std::lock_guard lock(reports.mutex);
    EXPECT_FALSE(reports.finished) << "a held job is not finished by a lost scheduler";
  }

  crashing.Revive();
  crashing.RunTool("cancel", {std::to_string(id)});
  ASSERT_TRUE(reports.WaitFor([&] { return reports.finished; }))
      << "the watcher did not find the scheduler again";
  EXPECT_EQ(reports.states.back(), 7u);
  watcher.Stop();
  CupsdEnvironment::Get().Activate();
}

} // namespace
} // namespace pellion
