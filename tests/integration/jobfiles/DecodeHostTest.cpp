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

#include <zlib.h>

#include "PsPrinter.h"
#include "printing/files/DecodeHost.h"
#include "printing/files/FileImage.h"
#include "support/ImageFixtures.h"
#include "support/Polling.h"
#include "support/PostScriptCheck.h"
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

// A progressive 11000 x 11000 grey JPEG of one 10-byte scan repeated 10,000 times (110 KB):
// the decoder walks all its blocks for each scan, minutes of CPU.
std::string JpegOfManyScans() {
  // DC table 0: one code of one bit, for a difference of 0.
  const std::string dcTable = std::string(1, '\0') + std::string(1, '\x01') + std::string(16, '\0');
  std::string jpeg =
      std::string("\xff\xd8", 2) + JpegQuantisation() +
      JpegSegment(0xc2, "\x08" + Be16(11000) + Be16(11000) + std::string("\x01\x01\x11\x00", 4)) +
      JpegSegment(0xc4, dcTable);
  const std::string scan = JpegSegment(0xda, std::string("\x01\x01\x00\x00\x00\x00", 6)) +
                           std::string(1, '\0'); // the first DC scan, then one byte of it
  for (int i = 0; i < 10000; ++i)
    jpeg += scan;
  return jpeg + "\xff\xd9";
}

// A grey TIFF that declares 16 x 16 pixels stored as one 32768 x 32768 deflate tile (1 GiB of
// zeros, about 1 MB packed): the codec decodes the whole tile, which the size check does not see.
std::string TiffOfOneHugeTile() {
  constexpr uint32_t kTile = 32768, kEntries = 11;
  z_stream zip{};
  deflateInit(&zip, 9);
  const std::string zeros(1 << 20, '\0');
  std::string packed;
  std::string out(1 << 16, '\0');
  for (uint64_t left = uint64_t{kTile} * kTile; left > 0 || zip.avail_in > 0;) {
    if (zip.avail_in == 0) {
      const auto piece = static_cast<uInt>(std::min<uint64_t>(left, zeros.size()));
      zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zeros.data()));
      zip.avail_in = piece;
      left -= piece;
    }
    zip.next_out = reinterpret_cast<Bytef*>(out.data());
    zip.avail_out = static_cast<uInt>(out.size());
    deflate(&zip, left == 0 ? Z_FINISH : Z_NO_FLUSH);
    packed.append(out.data(), out.size() - zip.avail_out);
  }
  for (int status = Z_OK; status != Z_STREAM_END;) {
    zip.next_out = reinterpret_cast<Bytef*>(out.data());
    zip.avail_out = static_cast<uInt>(out.size());
    status = deflate(&zip, Z_FINISH);
    packed.append(out.data(), out.size() - zip.avail_out);
  }
  deflateEnd(&zip);
  const uint32_t data = 8 + 2 + kEntries * 12 + 4;
  auto entry = [](uint16_t tag, uint16_t type, uint32_t value) {
    return LittleEndian(tag, 2) + LittleEndian(type, 2) + LittleEndian(1, 4) +
           LittleEndian(value, type == 3 ? 2 : 4) + (type == 3 ? std::string(2, '\0') : "");
  };
  return "II*" + std::string(1, '\0') + LittleEndian(8, 4) + LittleEndian(kEntries, 2) +
         entry(256, 4, 16) + entry(257, 4, 16) + entry(258, 3, 8) + entry(259, 3, 8) +
         entry(262, 3, 1) + entry(277, 3, 1) + entry(284, 3, 1) + entry(322, 4, kTile) +
         entry(323, 4, kTile) + entry(324, 4, data) +
         entry(325, 4, static_cast<uint32_t>(packed.size())) + LittleEndian(0, 4) + packed;
}

class DecodeHostTest : public testing::Test {
protected:
  void SetUp() override { saved_ = TDecodeHost::Defaults(); }
  void TearDown() override { TDecodeHost::Defaults() = saved_; }

  TJobFileImageInfo ImageInfo(const std::string& name, const std::string& content) {
    WriteFile(folder_ / name, content);
    TJobFileImageInfo info;
    DescribeJobFile(info, folder_.Path(), name);
    return info;
  }

  TempDir folder_{"decodehost"};
  DecodeHostSetup saved_;
};

// A decoder that loops (within its CPU time or for good), or that allocates past the helper's
// address space, fails the image with its kind's error, within a few of the helper's CPU
// times; the helper is gone after each. What the header check counts is refused at once as too
// large, also where a first header under-states it.
TEST_F(DecodeHostTest, ALoopingOrBlowingUpDecoderFailsOnlyItsJob) {
  TDecodeHost::Defaults().cpuTime = std::chrono::seconds(2);
  // Each case ends in seconds; without the helper, each took the agent minutes or GBs.
  constexpr auto kDeadline = std::chrono::minutes(2);
  const std::string kHugeTooLarge = "The page is too large to print: 30000 x 30000 pixels";
  struct Case {
    std::string name, file;
    std::string error; // none: the kind's error
  } cases[] = {
      {"endless.xbm", EndlessXbm(), ""},
      {"long.tga", LongTga(), ""},
      {"two.iff", TwoHeaderIff(), kHugeTooLarge},
      {"huge-jpeg.mng", MngOfAHugeJpeg(), kHugeTooLarge},
      {"huge-rect.pct", PictOfAHugeRect(), kHugeTooLarge},
      {"many-scans.jpg", JpegOfManyScans(), ""},
      // 56 channels of 10000 x 10000, ending before their run lengths: the library crashed, or
      // printed whatever its memory held, as its heap stood.
      {"without-data.psd", RunLengthPsd(56, 10000, 10000, false), ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJobFileImageInfo info = ImageInfo(c.name, c.file);
    const std::string out = folder_ / (c.name + ".ps");
    const auto start = std::chrono::steady_clock::now();
    const std::string error =
        ErrorOf([&] { PrintJobFile(info, folder_.Path(), c.name, out, kHostDpi); });
    EXPECT_LT(std::chrono::steady_clock::now() - start, kDeadline);
    if (c.error.empty())
      EXPECT_EQ(error.substr(0, kImageNotLoaded.size()), kImageNotLoaded) << error;
    else
      EXPECT_EQ(error, c.error);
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

// 4 x 4 pixels of one level, in the kinds the library decodes into 16-bit grey, 16-bit colour
// and floating point.
// A PNG of this header (IHDR) and these packed rows (IDAT).
std::string PngOf(const std::string& header, const std::string& packed) {
  return std::string("\x89PNG\r\n\x1a\n", 8) + PngChunk("IHDR", header) + PngChunk("IDAT", packed) +
         PngChunk("IEND", "");
}
std::string Png16Grey(uint16_t level) {
  std::string rows;
  for (int y = 0; y < 4; ++y) {
    rows += std::string(1, '\0'); // no filter
    for (int x = 0; x < 4; ++x)
      rows += BigEndian(level, 2);
  }
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  return PngOf(BigEndian(4, 4) + BigEndian(4, 4) + std::string("\x10\0\0\0\0", 5), packed);
}
// A width x height 8-bit colour PNG of one colour.
std::string UniformColourPng(uint32_t width, uint32_t height) {
  std::string row(1 + 3 * width, '\0');
  for (uint32_t x = 0; x < width; ++x)
    row[2 + 3 * x] = row[3 + 3 * x] = '\x80'; // teal
  z_stream zip{};
  deflateInit(&zip, 1);
  std::string packed, out(1 << 16, '\0');
  for (uint32_t y = 0; y <= height; ++y) {
    zip.next_in = reinterpret_cast<Bytef*>(row.data());
    zip.avail_in = y < height ? static_cast<uInt>(row.size()) : 0;
    const int flush = y < height ? Z_NO_FLUSH : Z_FINISH;
    do {
      zip.next_out = reinterpret_cast<Bytef*>(out.data());
      zip.avail_out = static_cast<uInt>(out.size());
      deflate(&zip, flush);
      packed.append(out.data(), out.size() - zip.avail_out);
    } while (zip.avail_out == 0);
  }
  deflateEnd(&zip);
  return PngOf(BigEndian(width, 4) + BigEndian(height, 4) + std::string("\x08\x02\0\0\0", 5),
               packed);
}

std::string Pnm16(const char* magic, int samples, uint16_t level) {
  std::string file = std::string(magic) + "\n4 4\n65535\n";
  for (int i = 0; i < 16 * samples; ++i)
    file += BigEndian(level, 2);
  return file;
}
std::string Pfm(const char* magic, int samples, float level) {
  std::string file = std::string(magic) + "\n4 4\n-1.0\n"; // negative: little-endian
  for (int i = 0; i < 16 * samples; ++i)
    file.append(reinterpret_cast<const char*>(&level), sizeof level);
  return file;
}

// 16-bit grey and floating-point images print as 16-bit colour ones do: the high byte of a
// level, or 0 to 1 as 0 to 255.
TEST_F(DecodeHostTest, SixteenBitGreyAndFloatingPointImagesPrint) {
  struct Case {
    std::string name, file;
  } cases[] = {
      {"grey16.png", Png16Grey(0x8000)},        {"grey16.pgm", Pnm16("P5", 1, 0x8000)},
      {"colour16.ppm", Pnm16("P6", 3, 0x8000)}, {"grey.pfm", Pfm("Pf", 1, 0.5f)},
      {"colour.pfm", Pfm("PF", 3, 0.5f)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TJobFileImageInfo info = ImageInfo(c.name, c.file);
    const std::string out = folder_ / (c.name + ".ps");
    ASSERT_EQ(ErrorOf([&] { PrintJobFile(info, folder_.Path(), c.name, out, kHostDpi); }),
              "(no error)");
    // Fitted to the page: its middle is the image's.
    const Rgb middle = RenderPages(out).at(0).At(297, 300, 36);
    EXPECT_TRUE(SameColor(middle, {128, 128, 128}))
        << middle.R << " " << middle.G << " " << middle.B;
  }
}

// A GIF's frames read one at a time from where its block walk found them: the first and the
// last of a long file print at their own sizes. (What they cost where they stand, the library's
// page reader walked every block of the file for each, bench/tiffprint shows.)
TEST_F(DecodeHostTest, GifFramesPrintWhereverTheyStand) {
  constexpr int kFrames = 20000;
  FrameSizes sizes(kFrames, {1, 1});
  sizes.front() = {36, 36};
  sizes.back() = {72, 72};
  WriteFile(folder_ / "many.gif", GifDeclaring(sizes));
  TJobFileTIFInfo info;
  DescribeJobFile(info, folder_.Path(), "many.gif");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, kHostDpi);
  auto file = info.CreateFile(printer);
  ASSERT_EQ(file->GetPageCount(), kFrames);
  ASSERT_EQ(LivingHelpers().size(), 1u);
  for (const auto& [page, side] : {std::pair{1, 36.0}, std::pair{kFrames, 72.0}}) {
    SCOPED_TRACE(page);
    const std::string out = folder_ / ("frame" + std::to_string(page) + ".ps");
    KeepDocumentsIn(printer, out);
    file->PrintPages({std::to_string(page)});
    const std::vector<PageBox> boxes = PageBoxes(out);
    ASSERT_EQ(boxes.size(), 1u);
    // At the library's default 72 dpi: a point a pixel.
    EXPECT_NEAR(boxes[0].Width(), side, 1.5);
    EXPECT_NEAR(boxes[0].Height(), side, 1.5);
  }
  file.reset();
  EXPECT_TRUE(LivingHelpers().empty());
}

// What a helper hands back is charged to the agent's memory budget while the page holds it, and
// given back once the page is emitted.
TEST_F(DecodeHostTest, PicturesAreChargedToTheAgentsBudgetWhileTheirPageHoldsThem) {
  WriteFile(folder_ / "frames.gif", GifDeclaring({{64, 64}, {64, 64}}));
  TJobFileTIFInfo info;
  DescribeJobFile(info, folder_.Path(), "frames.gif");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, kHostDpi);
  KeepDocumentsIn(printer, folder_ / "frames.ps");
  auto file = info.CreateFile(printer);
  const size_t before = TMemoryBudget::Agent().Charged();
  printer.BeginDoc();
  file->PrintPages({"1"});
  EXPECT_GT(TMemoryBudget::Agent().Charged(), before);
  printer.EndDoc();
  EXPECT_EQ(TMemoryBudget::Agent().Charged(), before);
}

// What a frame's codec decodes beyond what its header declares is held by the helper: the agent
// stays within a few MB of where it was.
TEST_F(DecodeHostTest, ATileLargerThanItsFrameIsDecodedOutsideTheAgent) {
  if (kSanitizerHoldsMemory)
    GTEST_SKIP() << "resident sizes say nothing under a sanitizer";
  WriteFile(folder_ / "tile.tif", TiffOfOneHugeTile());
  TJobFileTIFInfo info;
  ASSERT_TRUE(ResetPeakResident());
  const int64_t before = PeakResidentBytes();
  const std::string error = ErrorOf(
      [&] { PrintJobFile(info, folder_.Path(), "tile.tif", folder_ / "tile.ps", kHostDpi); });
  EXPECT_TRUE(error == "(no error)" || error == "Could not load TIF file.") << error;
  EXPECT_LT(PeakResidentBytes() - before, 64 << 20);
  EXPECT_TRUE(LivingHelpers().empty());
}

// Four large images printed at once, each needing about half a GB on its way to the page, by an
// agent of 2 GiB of address space: each is decoded in a helper of its own, and all print.
TEST_F(DecodeHostTest, FourLargeImagesAtOncePrintWithinTheAgentsAddressSpace) {
  if (kSanitizerHoldsMemory)
    GTEST_SKIP() << "the sanitizer's shadow memory rules out an address-space limit";
  constexpr int kDocuments = 4;
  WriteFile(folder_ / "large.png", UniformColourPng(8000, 8000));
  rlimit saved{};
  getrlimit(RLIMIT_AS, &saved);
  const rlimit limited{rlim_t{2} << 30, saved.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_AS, &limited), 0);
  std::vector<std::string> errors(kDocuments);
  std::vector<std::thread> jobs;
  for (int i = 0; i < kDocuments; ++i)
    jobs.emplace_back([&, i] {
      TJobFileImageInfo info;
      errors[i] = ErrorOf([&] {
        PrintJobFile(info, folder_.Path(), "large.png",
                     folder_ / ("large" + std::to_string(i) + ".ps"), kHostDpi);
      });
    });
  for (std::thread& job : jobs)
    job.join();
  setrlimit(RLIMIT_AS, &saved);
  for (const std::string& error : errors)
    EXPECT_EQ(error, "(no error)");
  EXPECT_TRUE(LivingHelpers().empty());
}

} // namespace
} // namespace pellion::test
