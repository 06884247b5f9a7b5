// The job look-up by title against a private scheduler: jobs on the raw queue finish within
// moments, so most look-ups meet a job that has just finished, which the scheduler may list for
// a while without its name.
#include <gtest/gtest.h>

#include <cups/cups.h>

#include <chrono>

#include "core/Utils.h"
#include "printing/files/FileBase.h"
#include "support/Cupsd.h"
#include "support/Polling.h"
#include "support/TestSupport.h"

namespace pellion {
namespace {

using test::CupsdEnvironment;
using test::PrivateCupsd;

auto* const findJobIdCupsd = testing::AddGlobalTestEnvironment(new test::CupsdEnvironment);

// "request id is pellion_raw-12 (1 file(s))" -> 12
uint32_t SubmittedJobId(const std::string& lpOutput) {
  auto dash = lpOutput.find('-', lpOutput.find("request id is "));
  return static_cast<uint32_t>(std::stoul(lpOutput.substr(dash + 1)));
}

TEST(FindCupsJobId, FindsEveryJobJustSubmittedByItsTitle) {
  PrivateCupsd& server = CupsdEnvironment::Get();
  test::TempDir folder;
  test::WriteFile(folder / "job.bin", "raw job");
  for (int round = 0; round < 40; ++round) {
    const std::string title = folder / GetTempName("title");
    const uint32_t newest = TFileBase::NewestCupsJobId();
    uint32_t submitted = SubmittedJobId(server.RunTool(
        "lp", {"-d", server.RawQueue(), "-o", "raw", "-t", title, folder / "job.bin"}));
    ASSERT_GT(submitted, newest);
    ASSERT_EQ(TFileBase::FindCupsJobId(title, newest), submitted) << "round " << round;
  }
  EXPECT_EQ(TFileBase::FindCupsJobId(folder / "no such title", 0), 0u);
}

// A scheduler of its own that withholds other users' job names, as a desktop's does, and a
// history of other users' jobs, listed without their names: a look-up asks about none of them,
// neither when it finds its job nor when it misses.
TEST(FindCupsJobId, AsksOnlyAboutJobsNewerThanTheNewestBeforeTheSubmission) {
  const char* const kUser = "pellion-lookup";
  PrivateCupsd& shared = CupsdEnvironment::Get();
  PrivateCupsd server({.privateJobNames = true});
  server.Activate();
  cupsSetUser(kUser);
  struct Restore {
    PrivateCupsd& shared;
    ~Restore() {
      cupsSetUser(nullptr);
      shared.Activate();
    }
  } restore{shared};
  test::TempDir folder;
  test::WriteFile(folder / "job.bin", "raw job");
  constexpr uint32_t kHistory = 8;
  for (uint32_t i = 0; i < kHistory; ++i)
    server.RunTool("lp", {"-U", "someone-else", "-d", server.RawQueue(), "-o", "raw", "-t",
                          "theirs", folder / "job.bin"});
  // Every request before a listing of the jobs is in the scheduler's log once the listing is.
  auto logged = [&](const std::string& operation) {
    const size_t listings = server.LoggedRequests("Get-Jobs");
    TFileBase::NewestCupsJobId();
    EXPECT_TRUE(test::WaitUntil([&] { return server.LoggedRequests("Get-Jobs") > listings; },
                                std::chrono::seconds(60)));
    return server.LoggedRequests(operation);
  };
  const size_t askedBefore = logged("Get-Job-Attributes");

  const uint32_t newest = TFileBase::NewestCupsJobId();
  EXPECT_EQ(newest, kHistory);
  const std::string title = folder / GetTempName("mine");
  const uint32_t mine = SubmittedJobId(server.RunTool(
      "lp", {"-U", kUser, "-d", server.RawQueue(), "-o", "raw", "-t", title, folder / "job.bin"}));
  EXPECT_EQ(TFileBase::FindCupsJobId(title, newest), mine);
  EXPECT_EQ(TFileBase::FindCupsJobId(folder / "no such title", TFileBase::NewestCupsJobId()), 0u);
  // (the own job may be listed without its name for a moment after it has finished)
  EXPECT_LE(logged("Get-Job-Attributes") - askedBefore, 1u)
      << "the look-ups asked about the other users' older jobs";
}

} // namespace
} // namespace pellion
