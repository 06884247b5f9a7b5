// The job look-up by title against a private scheduler: jobs on the raw queue finish within
// moments, so most look-ups meet a job that has just finished, which the scheduler may list for
// a while without its name.
#include <gtest/gtest.h>

#include "core/Utils.h"
#include "printing/files/FileBase.h"
#include "support/Cupsd.h"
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
    uint32_t submitted = SubmittedJobId(server.RunTool(
        "lp", {"-d", server.RawQueue(), "-o", "raw", "-t", title, folder / "job.bin"}));
    ASSERT_EQ(TFileBase::FindCupsJobId(title), submitted) << "round " << round;
  }
  EXPECT_EQ(TFileBase::FindCupsJobId(folder / "no such title"), 0u);
}

} // namespace
} // namespace pellion
