// Files that crash a decoder, make it loop or make it allocate without end: decoded in the
// document's helper process, each fails its own job with the file kind's error while the agent
// (this program) goes on, and no helper is left after any job.
#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "PsPrinter.h"
#include "printing/files/DecodeHost.h"
#include "printing/files/FileImage.h"
#include "support/ImageFixtures.h"
#include "support/Polling.h"
#include "support/ResidentSize.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

constexpr int kHostDpi = 150;
const std::string kImageNotLoaded = "Could not load image file.";

// The decoding helpers this program has started and that still live (zombies do not count).
std::vector<pid_t> LivingHelpers() {
  std::vector<pid_t> helpers;
  DIR* proc = opendir("/proc");
  for (dirent* entry; proc && (entry = readdir(proc));) {
    std::ifstream stat(std::string("/proc/") + entry->d_name + "/stat");
    std::string line;
    if (!std::getline(stat, line))
      continue;
    // pid (comm) state ppid ...
    const size_t close = line.rfind(')');
    const size_t open = line.find('(');
    if (close == std::string::npos || open == std::string::npos)
      continue;
    const std::string comm = line.substr(open + 1, close - open - 1);
    char state = 0;
    int ppid = 0;
    if (std::sscanf(line.c_str() + close + 1, " %c %d", &state, &ppid) != 2)
      continue;
    if (ppid == getpid() && state != 'Z' && comm.rfind("pellion-decode", 0) == 0)
      helpers.push_back(std::stoi(entry->d_name));
  }
  if (proc)
    closedir(proc);
  return helpers;
}

std::string Be16(uint32_t value) {
  return BigEndian(value, 2);
}

// An XBM whose data ends in the middle of a number: the library's reader loops at the end of
// the file, already when it reads the header.
std::string EndlessXbm() {
  return "#define a_width 16\n#define a_height 16\nstatic char a_bits[] = {\n 0x00, 0x0";
}

// A 10000 x 10000 32-bit run-length TGA of 44 bytes: the library decodes runs for minutes.
std::string LongTga() {
  std::string header = std::string("\0\0\x0a", 3) + std::string(9, '\0') + LittleEndian(10000, 2) +
                       LittleEndian(10000, 2) + "\x20\x08";
  std::string runs;
  for (int i = 0; i < 5; ++i)
    runs += std::string("\xff\x01\x02\x03\x04", 5);
  return header + runs + std::string(1, '\0');
}

// An IFF with two bitmap headers, 16 x 16 and then 30000 x 30000: the library takes the last.
std::string TwoHeaderIff() {
  auto chunk = [](const std::string& type, const std::string& body) {
    return type + BigEndian(static_cast<uint32_t>(body.size()), 4) + body +
           (body.size() % 2 ? std::string(1, '\0') : "");
  };
  auto bmhd = [&](uint32_t w, uint32_t h) {
    return chunk("BMHD", Be16(w) + Be16(h) + std::string(4, '\0') + "\x08" + std::string(3, '\0') +
                             std::string(2, '\0') + "\x01\x01" + Be16(w) + Be16(h));
  };
  const std::string body =
      "ILBM" + bmhd(16, 16) + bmhd(30000, 30000) + chunk("BODY", std::string(4, '\0'));
  return "FORM" + BigEndian(static_cast<uint32_t>(body.size()), 4) + body;
}

class DecodeHostTest : public testing::Test {
protected:
  void SetUp() override { saved_ = TDecodeHost::Defaults(); }
  void TearDown() override { TDecodeHost::Defaults() = saved_; }

  TJobFileImageInfo ImageInfo(const std::string& name, const std::string& content) {
    WriteFile(folder_ / name, content);
    TJobFileImageInfo info;
    info.Folder = folder_.Path() + "/";
    info.FileName = name;
    info.Copies = 1;
    return info;
  }

  TempDir folder_{"decodehost"};
  DecodeHostSetup saved_;
};

// A decoder that loops (within its CPU time or for good), or that allocates past the helper's
// address space, fails the image with its kind's error; the helper is gone after each.
TEST_F(DecodeHostTest, ALoopingOrBlowingUpDecoderFailsOnlyItsJob) {
  TDecodeHost::Defaults().cpuTime = std::chrono::seconds(2);
  struct Case {
    std::string name, file;
  } cases[] = {
      {"endless.xbm", EndlessXbm()},
      {"long.tga", LongTga()},
      {"two.iff", TwoHeaderIff()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJobFileImageInfo info = ImageInfo(c.name, c.file);
    const std::string out = folder_ / (c.name + ".ps");
    const std::string error =
        ErrorOf([&] { PrintJobFile(info, folder_.Path(), c.name, out, kHostDpi); });
    EXPECT_EQ(error.substr(0, kImageNotLoaded.size()), kImageNotLoaded) << error;
    EXPECT_TRUE(LivingHelpers().empty());
  }
  // The agent goes on printing.
  MakeImage(folder_ / "small.png", {"red"}, 8, 8, 72);
  TJobFileImageInfo small;
  EXPECT_EQ(ErrorOf([&] {
              PrintJobFile(small, folder_.Path(), "small.png", folder_ / "small.ps", kHostDpi);
            }),
            "(no error)");
  EXPECT_TRUE(LivingHelpers().empty());
}

// The page leaves while its decoder loops, or the helper crashes: the job ends at once with
// the page's or the kind's error, and the helper is gone.
TEST_F(DecodeHostTest, APageLeavingOrAHelperCrashingEndsTheDecoding) {
  struct Case {
    const char* name;
    bool pageGoes;
    std::string error;
  } cases[] = {
      {"page goes", true, "The page has gone: the job was cancelled"},
      {"helper crashes", false, kImageNotLoaded},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJobFileImageInfo info = ImageInfo("endless.xbm", EndlessXbm());
    TCUPSPrinter printer;
    SelectPpdQueue(printer, kHostDpi);
    KeepDocumentsIn(printer, folder_ / "endless.ps");
    std::atomic<bool> gone{false};
    printer.Cancelled = [&] { return gone.load(); };
    std::unique_ptr<TFileBase> file = info.CreateFile(printer);
    std::string error;
    std::thread job([&] { error = ErrorOf([&] { file->Print(); }); });
    std::vector<pid_t> helpers;
    WaitUntil([&] { return !(helpers = LivingHelpers()).empty(); }, std::chrono::minutes(1));
    EXPECT_EQ(helpers.size(), 1u);
    if (c.pageGoes)
      gone = true;
    else
      for (pid_t helper : helpers)
        kill(helper, SIGSEGV);
    job.join();
    EXPECT_EQ(error, c.error);
    EXPECT_TRUE(LivingHelpers().empty());
    EXPECT_FALSE(std::filesystem::exists(folder_ / "endless.ps"));
  }
}

} // namespace
} // namespace pellion::test
