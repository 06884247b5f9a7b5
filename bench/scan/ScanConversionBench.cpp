// Scanned pages into files: 10 A4 pages at 300 dpi from the SANE test backend's feeder, saved
// as PNM files, then converted into one multi-page TIFF and one PDF by the agent's conversions
// and by ImageMagick's convert of the same PNM files, in the same run. Both sides start from
// the files on disk and end with the file written.
//
//   build/bench/bench_scan [pages] [runs]     (default 10 pages, 3 runs; median)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <string>
#include <vector>

#include "devices/scanning/ImageUtils.h"
#include "devices/scanning/ScannerDevice.h"
#include "platform/Process.h"
#include "support/SaneTestBackend.h"
#include "support/TestSupport.h"

using namespace pellion;
using Clock = std::chrono::steady_clock;

namespace {

constexpr const char* kConvert = "/usr/bin/convert";

// Scans the pages through the agent's own device and writes them as PNM files.
std::vector<std::string> ScanPages(const test::TempDir& folder, int count) {
  Json job = {{"scanner_name", "test:0"},
              {"resolution", 300},
              {"pixel_mode", 1},
              {"enable_feeder", true},
              {"feeder_count", count}};
  TScannerDevice device(std::make_unique<TClientScanJobParser>(job));
  std::vector<std::string> files;
  device.OnImagesScanned = [&] {
    const FreeImageLibrary& fi = FreeImageLibrary::Get();
    for (const FreeImageBitmap& page : *device.Pages) {
      files.push_back(folder / ("page" + std::to_string(files.size() + 1) + ".pnm"));
      fi.Save(FIF_PPMRAW, page.get(), files.back().c_str(), 0);
    }
  };
  device.Scan();
  return files;
}

double MedianSeconds(int runs, const std::function<bool()>& run) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) {
    Clock::time_point start = Clock::now();
    if (!run())
      return -1;
    times.push_back(std::chrono::duration<double>(Clock::now() - start).count());
  }
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

// The whole file in one read (a stream buffer copy costs more than the decoding here).
std::string ReadWhole(const std::string& path) {
  std::string bytes;
  if (FILE* file = std::fopen(path.c_str(), "rb")) {
    std::fseek(file, 0, SEEK_END);
    bytes.resize(static_cast<size_t>(std::ftell(file)));
    std::fseek(file, 0, SEEK_SET);
    bytes.resize(std::fread(bytes.data(), 1, bytes.size(), file));
    std::fclose(file);
  }
  return bytes;
}

// The agent's side: the PNM files decoded, converted, the result written.
bool AgentConversion(const std::vector<std::string>& files, const std::string& out,
                     const std::function<std::string(const std::vector<FIBITMAP*>&)>& convert) {
  std::vector<FreeImageBitmap> pages;
  std::vector<FIBITMAP*> raw;
  for (const std::string& file : files) {
    pages.push_back(DecodeScannedPage(ReadWhole(file)));
    raw.push_back(pages.back().get());
  }
  test::WriteFile(out, convert(raw));
  return true;
}

bool ConvertTool(const std::vector<std::string>& files, const std::vector<std::string>& options,
                 const std::string& out, std::string& error) {
  std::vector<std::string> args = files;
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(out);
  ProcessResult result = RunProcess(kConvert, args);
  if (!result.Succeeded()) {
    error = result.started ? result.errorOutput : result.startError;
    return false;
  }
  return true;
}

long FileKiB(const std::string& path) {
  return static_cast<long>(ReadWhole(path).size() / 1024);
}

void Row(const char* what, double agent, const std::string& agentFile, double tool,
         const std::string& toolFile, const std::string& toolError) {
  if (tool < 0) {
    std::printf("%-28s agent %7.3f s (%6ld KiB)   convert: %s\n", what, agent, FileKiB(agentFile),
                toolError.c_str());
    return;
  }
  std::printf("%-28s agent %7.3f s (%6ld KiB)   convert %7.3f s (%6ld KiB)   agent/convert %.2f\n",
              what, agent, FileKiB(agentFile), tool, FileKiB(toolFile), agent / tool);
}

} // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::atoi(argv[1]) : 10;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 3;
  test::SaneTestBackend sane;
  // An A4 sheet (210 x 297 mm) of the backend's colour pattern; its feeder holds 10 sheets.
  sane.Configure({{"geometry_max", "300.0"},
                  {"br_x", "210.0"},
                  {"br_y", "297.0"},
                  {"test-picture", "\"Color pattern\""}});
  test::TempDir folder("pellion-bench-scan");
  std::vector<std::string> files = ScanPages(folder, count);
  if (files.empty()) {
    std::fprintf(stderr, "no pages scanned\n");
    return 1;
  }
  std::printf("%zu pages of %s, %ld KiB each as PNM; median of %d runs\n", files.size(),
              "2480 x 3508 pixels (A4 at 300 dpi, colour)", FileKiB(files[0]), runs);

  struct TiffCase {
    const char* what;
    int flags;
    std::vector<std::string> convertOptions;
  } tiffCases[] = {
      {"multi-page TIFF, LZW", TIFF_LZW, {"-compress", "LZW"}},
      {"multi-page TIFF, none", TIFF_NONE, {"-compress", "None"}},
  };
  for (const TiffCase& c : tiffCases) {
    const std::string agentOut = folder / "agent.tiff", toolOut = folder / "convert.tiff";
    double agent = MedianSeconds(runs, [&] {
      return AgentConversion(files, agentOut, [&](const std::vector<FIBITMAP*>& pages) {
        return ImagesToMultiPageTiff(pages, {}, 0, c.flags);
      });
    });
    std::string error;
    double tool =
        MedianSeconds(runs, [&] { return ConvertTool(files, c.convertOptions, toolOut, error); });
    Row(c.what, agent, agentOut, tool, toolOut, error);
  }

  const std::string agentPdf = folder / "agent.pdf", toolPdf = folder / "convert.pdf";
  double agent = MedianSeconds(runs, [&] {
    return AgentConversion(files, agentPdf, [](const std::vector<FIBITMAP*>& pages) {
      return ScanImagesToPdf(pages, 300, 0, "", std::time(nullptr));
    });
  });
  std::string error;
  double tool = MedianSeconds(runs, [&] {
    return ConvertTool(files, {"-density", "300", "-compress", "Zip"}, toolPdf, error);
  });
  // Debian's ImageMagick policy refuses to write PDF; the agent's figure stands alone then.
  if (tool < 0 && error.find("security policy") != std::string::npos)
    error = "refused by the machine's ImageMagick security policy (coder PDF)";
  Row("PDF, deflate", agent, agentPdf, tool, toolPdf, error);
  return 0;
}
