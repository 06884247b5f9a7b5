// A document streamed to the scheduler in chunks: every copy reaches the device in one job,
// print-to-file takes it instead, and what cannot be printed says why.
#include <gtest/gtest.h>

#include "platform/Stream.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"
#include "support/TestSupport.h"

namespace pellion {
namespace {

using test::CupsdEnvironment;

// Registering the environment as a static initializer makes gtest start the private scheduler
// before any test in this file runs; the pointer itself is not used again.
auto* const documentStreamCupsd = testing::AddGlobalTestEnvironment(new test::CupsdEnvironment);

// More than two chunks, and bytes of every value.
std::string LargeDocument() {
  // The document is 5 * 1024 * 1024 / 2 + 17 = 2621457 bytes. Byte i is i * 7 mod 256, and 7 is
  // odd, so any 256 consecutive bytes hold every value once and a reordered or dropped chunk
  // changes the capture.
  std::string data(5 * 1024 * 1024 / 2 + 17, '\0');
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 7 % 256);
  return data;
}

TMemoryStream StreamOf(const std::string& data) {
  return TMemoryStream(std::vector<uint8_t>(data.begin(), data.end()));
}

template <class F> std::string ErrorOf(F&& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "no error";
}

TEST(DocumentStream, EveryCopyReachesTheDeviceInOneJob) {
  // The number of raw-queue captures before this job, so that the new job is the only capture
  // after it.
  size_t before = CupsdEnvironment::Get().WaitForCaptures("raw", 0, 0).size();
  std::string data = LargeDocument();
  TMemoryStream stream = StreamOf(data);
  stream.SetPosition(1000); // sent from the start whatever the position
  TCUPSPrinter printer;
  printer.SetPrinter(CupsdEnvironment::Get().RawQueue());
  printer.Title = "streamed";
  // Two copies must arrive as one capture holding the document twice, so the count grows by one,
  // not by two.
  EXPECT_GT(printer.PrintStream(stream, 2), 0);
  auto captured = CupsdEnvironment::Get().WaitForCaptures("raw", before + 1);
  ASSERT_EQ(captured.size(), before + 1);
  EXPECT_TRUE(captured.back() == data + data);
}

TEST(DocumentStream, PrintToFileTakesTheDocument) {
  test::TempDir folder;
  TCUPSPrinter printer;
  printer.SetPrinter(CupsdEnvironment::Get().RawQueue());
  printer.PrintToFileName = folder / "out.bin";
  TMemoryStream stream = StreamOf("abc");
  EXPECT_EQ(printer.PrintStream(stream, 3), 0);
  EXPECT_EQ(test::ReadFile(folder / "out.bin"), "abcabcabc");

  // The "missing" subfolder does not exist, so the write fails. The rfind(..., 0) == 0 check only
  // requires the message to start with the quoted path; the system's reason that follows is not
  // compared.
  printer.PrintToFileName = folder / "missing/out.bin";
  EXPECT_EQ(ErrorOf([&] {
              printer.PrintStream(stream, 1);
            }).rfind("Unable to write to \"" + printer.PrintToFileName + "\": ", 0),
            0u);
}

TEST(DocumentStream, NothingToPrintOrNowhereToPrint) {
  TCUPSPrinter printer;
  printer.SetPrinter(CupsdEnvironment::Get().RawQueue());
  TMemoryStream empty;
  EXPECT_EQ(ErrorOf([&] { printer.PrintStream(empty, 1); }),
            "Nothing to print: the document is empty.");
  TMemoryStream data = StreamOf("x");
  // Zero copies is reported with the same message as an empty document, even though the stream
  // holds a byte.
  EXPECT_EQ(ErrorOf([&] { printer.PrintStream(data, 0); }),
            "Nothing to print: the document is empty.");

  // The flag is set back to true after the inner scope. EXPECT_EQ does not abort the test, so
  // later tests always see the library as installed again.
  SetCUPSLibInstalledForTesting(false);
  {
    TCUPSPrinter without;
    EXPECT_EQ(ErrorOf([&] { without.PrintStream(data, 1); }), "No printers found.");
  }
  SetCUPSLibInstalledForTesting(true);
}

TEST(DocumentStream, RefusedJobIsAnError) {
  // A queue that rejects jobs: the scheduler refuses the job at once.
  const std::string queue = CupsdEnvironment::Get().RawQueue();
  // The queue is put back to accepting before the check, so a failed expectation still leaves it
  // usable for the other tests on the shared scheduler.
  CupsdEnvironment::Get().RunTool("cupsreject", {queue});
  TCUPSPrinter printer;
  printer.SetPrinter(queue);
  TMemoryStream data = StreamOf("refused");
  std::string error = ErrorOf([&] { printer.PrintStream(data, 1); });
  CupsdEnvironment::Get().RunTool("cupsaccept", {queue});
  EXPECT_EQ(error, "CUPS printing: server-error-not-accepting-jobs");
}

} // namespace
} // namespace pellion
