// A multi-page TIFF (A4 greyscale scans at 300 dpi, uncompressed) printed as a page prints it:
// the print-job message over the WebSocket to an agent of its own, the TIFF job file at actual
// size (the image library's frames, the cairo PostScript canvas, the spool file and its
// submission to a private cupsd, until the job id reaches the page) against tiff2ps of the same
// file, which only wraps the frames into PostScript. Each print runs in a new agent process;
// medians of several rounds after one warm-up round that measures the PostScript.
//
// A second round prints a file of many 1 x 1 frames (a few bytes each), where what a frame
// costs apart from its pixels shows: each frame must cost the same wherever it stands. A last
// round prints a 100-megapixel colour photo (a JPEG, file_type 0), which must still print within
// the memory one image may take.
//
//   build/bench/bench_tiffprint [rounds [pages ...]]     (default 3 rounds of 6 and 24 pages)

#include <filesystem>

#include "../common/PrintBench.h"
#include "platform/InputLimits.h"
#include "platform/Process.h"
#include "platform/image/FreeImageLibrary.h"
#include "support/ImageFixtures.h"
#include "support/PdfFixtures.h"
#include "support/TestSupport.h"

using namespace pellion;
using namespace pellion::bench;

namespace {

constexpr int kDpi = 300; // the scans'
constexpr int kTiffFileType = 8;
constexpr int kWidth = 2480, kHeight = 3508;
constexpr int kSmallFrames = 10000;
constexpr int kImageFileType = 0;
constexpr int kPhotoWidth = 12000, kPhotoHeight = 8400;

// Pages of text-like strokes on off-white paper with grain, as a scanner gives them.
void MakeTiff(const std::string& path, int pages) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  std::filesystem::remove(path);
  FreeImageMultiBitmap file(fi.OpenMultiBitmap(FIF_TIFF, path.c_str(), TRUE, FALSE, TRUE, 0));
  if (!file)
    Fail("cannot create " + path);
  unsigned seed = 7;
  for (int page = 0; page < pages; ++page) {
    FreeImageBitmap frame(fi.Allocate(kWidth, kHeight, 8, 0, 0, 0));
    RGBQUAD* palette = fi.GetPalette(frame.get());
    for (int i = 0; i < 256; ++i)
      palette[i].rgbRed = palette[i].rgbGreen = palette[i].rgbBlue = static_cast<BYTE>(i);
    fi.SetDotsPerMeterX(frame.get(), static_cast<unsigned>(kDpi / 0.0254 + 0.5));
    fi.SetDotsPerMeterY(frame.get(), static_cast<unsigned>(kDpi / 0.0254 + 0.5));
    for (int y = 0; y < kHeight; ++y) {
      BYTE* row = fi.GetScanLine(frame.get(), y);
      const bool textLine = (y / 40) % 2 == 0 && y > 300 && y < kHeight - 300;
      for (int x = 0; x < kWidth; ++x) {
        seed = seed * 1103515245 + 12345;
        const int grain = static_cast<int>(seed >> 28);
        const bool ink = textLine && x > 250 && x < kWidth - 250 && ((x / 9 + page) % 7) < 3;
        row[x] = static_cast<BYTE>(ink ? 30 + grain : 235 + grain);
      }
    }
    fi.AppendPage(file.get(), frame.get());
  }
}

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kAgentMode)
    return RunPrintAgent();
  const Arguments arguments = ReadArguments(argc, argv, {6, 24});
  const std::string tiff2ps = FindSystemProgram("tiff2ps");
  if (tiff2ps.empty())
    Fail("tiff2ps not found (libtiff-tools)");
  PrintRig rig("tiffprint");
  std::printf("%-6s %8s %8s %8s %10s %10s %7s %10s %10s %10s %9s %9s\n", "pages", "TIFF MiB",
              "agent s", "agent cpu", "tiff2ps s", "tiff2ps cpu", "ratio", "agent +MiB",
              "helper MiB", "tiff2ps MiB", "PS MiB", "ref PS MiB");
  for (int pages : arguments.Counts) {
    const std::string document = rig.Folder / "scan.tif", reference = rig.Folder / "ref.ps";
    MakeTiff(document, pages);
    // Every page (-a), with its defaults otherwise, into a file.
    const Comparison c = Compare(rig, "scan.tif", kTiffFileType, arguments.Rounds, [&](int) {
      return Program(tiff2ps, {"-a", "-O", reference, document});
    });
    const double referenceMiB = std::filesystem::file_size(reference) / 1048576.0;
    std::filesystem::remove(reference);
    std::printf("%-6d %8.1f %8.2f %8.2f %10.2f %10.2f %7.2f %10.1f %10.1f %10.1f %9.1f %9.1f\n",
                pages, std::filesystem::file_size(document) / 1048576.0, c.Agent.seconds,
                c.Agent.cpuSeconds, c.Floor.seconds, c.Floor.cpuSeconds,
                c.Agent.seconds / c.Floor.seconds, c.Agent.peakKiB / 1024.0,
                c.Agent.helperPeakKiB / 1024.0, c.Floor.peakKiB / 1024.0, c.PostScriptMiB,
                referenceMiB);
  }
  std::printf("goal: agent at most 3 x tiff2ps; the agent's peak grows with one page, not with "
              "the page count\n\n");

  std::printf("%-7s %8s %8s %9s %10s %11s %7s %10s %9s\n", "frames", "TIFF KiB", "agent s",
              "agent cpu", "tiff2ps s", "tiff2ps cpu", "ratio", "agent +MiB", "PS MiB");
  for (int frames : {kSmallFrames / 10, kSmallFrames}) {
    const std::string document = rig.Folder / "frames.tif", reference = rig.Folder / "ref.ps";
    test::WriteFile(document,
                    test::TiffDeclaring(test::FrameSizes(static_cast<size_t>(frames), {1, 1})));
    const Comparison c = Compare(rig, "frames.tif", kTiffFileType, arguments.Rounds, [&](int) {
      return Program(tiff2ps, {"-a", "-O", reference, document});
    });
    std::filesystem::remove(reference);
    std::printf("%-7d %8.0f %8.2f %9.2f %10.2f %11.2f %7.2f %10.1f %9.1f\n", frames,
                std::filesystem::file_size(document) / 1024.0, c.Agent.seconds, c.Agent.cpuSeconds,
                c.Floor.seconds, c.Floor.cpuSeconds, c.Agent.seconds / c.Floor.seconds,
                c.Agent.peakKiB / 1024.0, c.PostScriptMiB);
  }
  std::printf("goal: %d frames within 3 x tiff2ps, ten times the frames ten times the time\n\n",
              kSmallFrames);

  // The same frames as a GIF (file_type 8 as well); no reference tool reads it.
  std::printf("%-7s %8s %8s %9s %10s %10s %9s\n", "GIF", "KiB", "agent s", "agent cpu",
              "agent +MiB", "helper MiB", "PS MiB");
  for (int frames : {kSmallFrames / 10, kSmallFrames}) {
    const std::string document = rig.Folder / "frames.gif";
    test::WriteFile(document,
                    test::GifDeclaring(test::FrameSizes(static_cast<size_t>(frames), {1, 1})));
    const Comparison c = Compare(rig, "frames.gif", kTiffFileType, arguments.Rounds,
                                 [](int) { return Program("/bin/true", {}); });
    std::printf("%-7d %8.0f %8.2f %9.2f %10.1f %10.1f %9.1f\n", frames,
                std::filesystem::file_size(document) / 1024.0, c.Agent.seconds, c.Agent.cpuSeconds,
                c.Agent.peakKiB / 1024.0, c.Agent.helperPeakKiB / 1024.0, c.PostScriptMiB);
  }
  std::printf("goal: ten times the frames ten times the time\n\n");

  test::WriteFile(rig.Folder / "photo.jpg", test::PhotoJpeg(kPhotoWidth, kPhotoHeight));
  const Comparison photo = Compare(rig, "photo.jpg", kImageFileType, arguments.Rounds,
                                   [](int) { return Program("/bin/true", {}); });
  std::printf("%-14s %8s %8s %9s %10s %10s %9s\n", "photo", "JPEG MiB", "agent s", "agent cpu",
              "agent +MiB", "helper MiB", "PS MiB");
  std::printf("%5d x %-6d %8.1f %8.2f %9.2f %10.1f %10.1f %9.1f\n", kPhotoWidth, kPhotoHeight,
              std::filesystem::file_size(rig.Folder / "photo.jpg") / 1048576.0, photo.Agent.seconds,
              photo.Agent.cpuSeconds, photo.Agent.peakKiB / 1024.0,
              photo.Agent.helperPeakKiB / 1024.0, photo.PostScriptMiB);
  std::printf("goal: the photo prints, its peak within the memory of one image (%llu MiB)\n",
              static_cast<unsigned long long>(kMaxDecodeMemory >> 20));
  return 0;
}
