// A PDF printed as a page prints it, at the queue's resolution: the print-job message over the
// WebSocket to an agent of its own (poppler rendering, the cairo PostScript canvas, the spool file
// and its submission to a private cupsd, until the job id reaches the page) against pdftoppm of the
// same file at the queue's resolution, poppler's own rasterisation and the floor of this work. Each
// print runs in a new agent process, so its peak resident size is its own; it is printed for two
// page counts, so that a growth with the page count shows. Medians of several rounds, after one
// warm-up round that measures the PostScript the queue received.
//
//   build/bench/bench_pdfprint [rounds [pages ...]]     (default 3 rounds of 20 and 100 pages)

#include "../common/PrintBench.h"
#include "platform/Process.h"
#include "support/PdfFixtures.h"

using namespace pellion;
using namespace pellion::bench;

namespace {

constexpr int kPdfFileType = 5;

} // namespace

int main(int argc, char** argv) {
  if (argc > 1 && std::string(argv[1]) == kAgentMode)
    return RunPrintAgent();
  const Arguments arguments = ReadArguments(argc, argv, {20, 100});
  const std::string pdftoppm = FindSystemProgram("pdftoppm");
  if (pdftoppm.empty())
    Fail("pdftoppm not found (poppler-utils)");
  PrintRig rig("pdfprint");
  std::printf("%-6s %5s %8s %8s %8s %10s %10s %7s %10s %10s %9s %9s %7s\n", "pages", "dpi",
              "PDF MiB", "agent s", "agent cpu", "pdftoppm s", "ppm cpu", "ratio", "agent +MiB",
              "helper MiB", "ppm MiB", "PS MiB", "cores");
  for (int pages : arguments.Counts) {
    const std::string document = rig.Folder / "document.pdf", raster = rig.Folder / "raster";
    test::MakeOfficePdf(document, pages);
    const Comparison c = Compare(rig, "document.pdf", kPdfFileType, arguments.Rounds, [&](int dpi) {
      std::filesystem::create_directory(raster);
      Run run = Program(pdftoppm, {"-r", std::to_string(dpi), document, raster + "/page"});
      std::filesystem::remove_all(raster);
      return run;
    });
    std::printf("%-6d %5d %8.1f %8.2f %8.2f %10.2f %10.2f %7.2f %10.1f %10.1f %9.1f %9.1f %7.1f\n",
                pages, c.Dpi, std::filesystem::file_size(document) / 1048576.0, c.Agent.seconds,
                c.Agent.cpuSeconds, c.Floor.seconds, c.Floor.cpuSeconds,
                c.Agent.seconds / c.Floor.seconds, c.Agent.peakKiB / 1024.0,
                c.Agent.helperPeakKiB / 1024.0, c.Floor.peakKiB / 1024.0, c.PostScriptMiB,
                c.Agent.cpuSeconds / c.Agent.seconds);
  }
  std::printf("goal: agent at most 2 x pdftoppm; the agent's peak grows with one page, not with "
              "the page count\n");
  return 0;
}
