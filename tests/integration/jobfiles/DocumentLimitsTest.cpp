// What a crafted document can cost: the frames of a multi-page TIFF each the same wherever they
// stand, and an office conversion that never finishes ended with every program it started.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PsPrinter.h"
#include "printing/files/FileDocumentGeneric.h"
#include "printing/files/FileImage.h"
#include "support/ImageFixtures.h"
#include "support/Polling.h"
#include "support/ProcessGroups.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

constexpr int kLimitsDpi = 300;

// Bytes this thread has read from files since it started.
int64_t BytesReadByThisThread() {
  std::ifstream io("/proc/thread-self/io");
  for (std::string line; std::getline(io, line);)
    if (line.rfind("rchar:", 0) == 0)
      return std::stoll(line.substr(6));
  return -1;
}

// The last frame of a long file costs what the first costs: a reader that walks the directory
// chain from the first frame reads every directory before it.
TEST(DocumentLimits, TiffFrameCostsTheSameWhereverItStands) {
  constexpr int kFrames = 2000;
  TempDir folder("tifflimits");
  WriteFile(folder / "many.tif", TiffDeclaring(FrameSizes(kFrames, {1, 1})));
  TJobFileTIFInfo info;
  info.Folder = folder.Path() + "/";
  info.FileName = "many.tif";
  info.Copies = 1;
  TCUPSPrinter printer;
  SelectPpdQueue(printer, kLimitsDpi);
  auto file = info.CreateFile(printer);
  ASSERT_EQ(file->GetPageCount(), kFrames);
  auto readFor = [&](const std::string& page) {
    KeepDocumentsIn(printer, folder / ("frame" + page + ".ps"));
    const int64_t before = BytesReadByThisThread();
    file->PrintPages({page});
    return BytesReadByThisThread() - before;
  };
  readFor("1"); // fonts and the like, read once
  const int64_t first = readFor("1"), last = readFor(std::to_string(kFrames));
  ASSERT_GE(first, 0) << "/proc/thread-self/io";
  // One directory is 130 bytes; the chain before the last frame a quarter of a MB.
  EXPECT_LT(last - first, 16 * 1024) << "first " << first << ", last " << last;
}

// The converter's processes by the profile folder they were given.
std::vector<pid_t> ConverterGroups(const std::string& folder) {
  return GroupsOfProcessesWith("UserInstallation=file://" + folder);
}

// A converter stopped once it started: when the page goes, and when its output does not grow
// for the stall limit, it is ended with every program it started, and what it left goes with it.
TEST(DocumentLimits, OfficeConversionThatNeverFinishesIsEnded) {
  constexpr auto kShortStall = std::chrono::seconds(2);
  struct Case {
    const char* name;
    bool pageGoes;
    const char* error;
  } cases[] = {
      {"page goes", true, "The page has gone: the job was cancelled"},
      {"output stalls", false,
       "LibreOffice software is required for printing this kind of document."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder("officelimits");
    WriteFile(folder / "notes.odt", "Hello from an office document");
    TJobFileDocumentGenericInfo info;
    info.Folder = folder.Path() + "/";
    info.FileName = "notes.odt";
    info.Copies = 1;
    TCUPSPrinter printer;
    std::atomic<bool> gone{false};
    printer.Cancelled = [&] { return gone.load(); };
    TFileDocumentGeneric file(folder / "notes.odt", &printer, &info);
    file.StallLimit = c.pageGoes ? std::chrono::hours(1) : kShortStall;
    std::string error;
    std::thread conversion([&] { error = ErrorOf([&] { file.Print(); }); });
    std::vector<pid_t> groups;
    WaitUntil([&] { return !(groups = ConverterGroups(folder.Path())).empty(); },
              std::chrono::minutes(2));
    for (pid_t group : groups)
      kill(-group, SIGSTOP);
    if (c.pageGoes)
      gone = true;
    conversion.join();
    EXPECT_FALSE(groups.empty()) << "the converter was not seen";
    EXPECT_EQ(error, c.error);
    for (pid_t group : groups)
      EXPECT_TRUE(WaitUntil([&] { return !GroupAlive(group); }, std::chrono::minutes(1)))
          << "the converter's group " << group << " still runs";
    EXPECT_FALSE(std::filesystem::exists(folder / ".office-profile"));
    EXPECT_FALSE(std::filesystem::exists(folder / "notes.pdf"));
  }
}

} // namespace
} // namespace pellion::test
