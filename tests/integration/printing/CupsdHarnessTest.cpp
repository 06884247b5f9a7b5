// The private scheduler itself: its queues exist, the default is the raw queue, and a raw job's
// bytes reach the capture listener unchanged.
#include <cups/cups.h>

#include <gtest/gtest.h>

#include "support/Cupsd.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

auto* const cupsdHarnessCupsd = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

TEST(CupsdHarness, QueuesAndRawCapture) {
  PrivateCupsd& server = CupsdEnvironment::Get();
  cups_dest_t* dests = nullptr;
  int count = cupsGetDests2(CUPS_HTTP_DEFAULT, &dests);
  std::vector<std::string> names;
  std::string defaultName;
  for (int i = 0; i < count; ++i) {
    names.push_back(dests[i].name);
    if (dests[i].is_default)
      defaultName = dests[i].name;
  }
  cupsFreeDests(count, dests);
  EXPECT_EQ(names, (std::vector<std::string>{"pellion_custom", "pellion_ppd", "pellion_raw"}));
  EXPECT_EQ(defaultName, server.RawQueue());

  size_t before = server.WaitForCaptures("raw", 0).size();
  TempDir folder;
  const std::string data("raw\0bytes\xff", 10);
  WriteFile(folder / "job.bin", data);
  server.RunTool("lp", {"-d", server.RawQueue(), "-o", "raw", folder / "job.bin"});
  auto captured = server.WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captured.size(), before + 1);
  EXPECT_EQ(captured.back(), data);
}

} // namespace
} // namespace pellion::test
