// What a crafted document can cost: the frames of a multi-page TIFF each the same wherever they
// stand, and an office conversion that never finishes ended with every program it started.
#include <signal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "PsPrinter.h"
#include "platform/Text.h"
#include "printing/files/FileDocumentGeneric.h"
#include "printing/files/FileImage.h"
#include "printing/printers/SpoolFile.h"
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
  DescribeJobFile(info, folder.Path(), "many.tif");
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
  // Short beside the real limit, long beside the converter's start on a busy machine (it must
  // make its temporary folder before it is stopped; a start without output counts as a stall).
  constexpr auto kShortStall = std::chrono::seconds(20);
  struct Case {
    const char* name;
    bool pageGoes;
    const char* error;
  } cases[] = {
      {"page goes", true, "The page has gone: the job was cancelled"},
      {"output stalls", false,
       "LibreOffice software is required for printing this kind of document."},
  };
  // The agent's temporary folder, where the converter would leave its lu*.tmp folders.
  TempDir agentTemp("officetemp");
  const std::string savedTemp = EnvironmentValue("TMPDIR");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir folder("officelimits");
    WriteFile(folder / "notes.odt", "Hello from an office document");
    TJobFileDocumentGenericInfo info;
    DescribeJobFile(info, folder.Path(), "notes.odt");
    TCUPSPrinter printer;
    std::atomic<bool> gone{false};
    printer.Cancelled = [&] { return gone.load(); };
    TFileDocumentGeneric file(folder / "notes.odt", &printer, &info);
    file.StallLimit = c.pageGoes ? std::chrono::hours(1) : kShortStall;
    std::string error;
    setenv("TMPDIR", agentTemp.Path().c_str(), 1);
    std::thread conversion([&] { error = ErrorOf([&] { file.Print(); }); });
    std::vector<pid_t> groups;
    // Stopped once it has made its temporary folder, wherever it makes it.
    auto madeTemporaryFolder = [&] {
      std::error_code error;
      for (const std::string& place : {agentTemp.Path(), folder / ".office-temp"})
        if (!std::filesystem::is_empty(place, error) && !error)
          return true;
      return false;
    };
    WaitUntil([&] { return !(groups = ConverterGroups(folder.Path())).empty(); },
              std::chrono::minutes(2));
    EXPECT_TRUE(WaitUntil(madeTemporaryFolder, std::chrono::minutes(2)));
    for (pid_t group : groups)
      kill(-group, SIGSTOP);
    if (c.pageGoes)
      gone = true;
    conversion.join();
    if (savedTemp.empty())
      unsetenv("TMPDIR");
    else
      setenv("TMPDIR", savedTemp.c_str(), 1);
    EXPECT_FALSE(groups.empty()) << "the converter was not seen";
    EXPECT_EQ(error, c.error);
    for (pid_t group : groups)
      EXPECT_TRUE(WaitUntil([&] { return !GroupAlive(group); }, std::chrono::minutes(1)))
          << "the converter's group " << group << " still runs";
    EXPECT_FALSE(std::filesystem::exists(folder / ".office-profile"));
    EXPECT_FALSE(std::filesystem::exists(folder / ".office-temp"));
    for (const auto& left : std::filesystem::directory_iterator(agentTemp.Path()))
      ADD_FAILURE() << "left behind: " << left.path();
    EXPECT_FALSE(std::filesystem::exists(folder / "notes.pdf"));
  }
}

// A grey TIFF of `frames` frames of side x side pixels of noise that all share one strip: a
// small file of a lot of printer data.
std::string TiffSharingOneStrip(int frames, uint32_t side) {
  constexpr uint32_t kEntries = 9, kIfdSize = 2 + kEntries * 12 + 4;
  const uint32_t strip = 8 + frames * kIfdSize;
  std::string file = "II*" + std::string(1, '\0') + LittleEndian(8, 4);
  auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
    return LittleEndian(tag, 2) + LittleEndian(type, 2) + LittleEndian(1, 4) +
           LittleEndian(value, type == 3 ? 2 : 4) + (type == 3 ? std::string(2, '\0') : "");
  };
  for (int i = 0; i < frames; ++i) {
    const uint32_t next = i + 1 < frames ? 8 + (i + 1) * kIfdSize : 0;
    file += LittleEndian(kEntries, 2) + entry(256, 4, side) + entry(257, 4, side) +
            entry(258, 3, 8) + entry(259, 3, 1) + entry(262, 3, 1) + entry(273, 4, strip) +
            entry(277, 3, 1) + entry(278, 4, side) + entry(279, 4, side * side) +
            LittleEndian(next, 4);
  }
  uint32_t noise = 12345;
  for (uint32_t i = 0; i < side * side; ++i) {
    noise = noise * 1103515245u + 12345u;
    file += static_cast<char>(noise >> 24);
  }
  return file;
}

// The printer data of a document is checked as it grows: past its limit the document fails with
// the spool's error and nothing of it stays; the pages the canvas gathers go to the spool folder.
TEST(DocumentLimits, PrinterDataIsBoundedAsItGrows) {
  // The unnamed files this process holds open in the spool folder.
  auto unnamedInSpool = [] {
    int count = 0;
    for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
      std::error_code error;
      const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
      count += target.rfind(SpoolFolder() + "/", 0) == 0 &&
               target.find("(deleted)") != std::string::npos;
    }
    return count;
  };
  const int before = unnamedInSpool();
  FILE* gathered = tmpfile();
  ASSERT_NE(gathered, nullptr);
  EXPECT_EQ(unnamedInSpool(), before + 1);
  fclose(gathered);

  constexpr uint64_t kLimit = 8 << 20;
  TempDir folder("spoollimits");
  WriteFile(folder / "shared.tif", TiffSharingOneStrip(30, 1000));
  TJobFileTIFInfo info;
  DescribeJobFile(info, folder.Path(), "shared.tif");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, kLimitsDpi);
  printer.SpoolLimit = kLimit;
  KeepDocumentsIn(printer, folder / "shared.ps");
  auto file = info.CreateFile(printer);
  ASSERT_EQ(file->GetPageCount(), 30);
  EXPECT_EQ(ErrorOf([&] { file->DoPrint(); }), SpoolTooLargeText(kLimit));
  EXPECT_FALSE(std::filesystem::exists(folder / "shared.ps"));
}

} // namespace
} // namespace pellion::test
