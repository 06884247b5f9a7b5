// A PDF printed at 300 dpi through the PDF job file (poppler rendering, the cairo PostScript
// canvas, the CUPS printer's spool file) against pdftoppm -r 300 of the same file, poppler's own
// rasterisation and the floor of this work. Each print runs in a forked process of its own, so
// its peak resident size is its own; it is printed for 20 and 100 pages, so that a growth with
// the page count shows.
//
//   build/bench/bench_pdfprint [pages ...]     (default 20 100; starts and stops its own cupsd)

#include <cairo-pdf.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/Process.h"
#include "printing/files/FileBase.h"
#include "printing/files/FileWPDF.h"
#include "printing/printers/OSPrinters.h"
#include "support/Cupsd.h"
#include "support/TestSupport.h"

using namespace pellion;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kDpi = 300;

[[noreturn]] void Fail(const std::string& text) {
  std::fprintf(stderr, "bench_pdfprint: %s\n", text.c_str());
  std::exit(1);
}

// An A4 document whose pages hold text, lines and a coloured band, as an office document would.
void MakeDocument(const std::string& path, int pages) {
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595.28, 841.89);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < pages; ++page) {
    cairo_set_source_rgb(cr, 0.2 + 0.6 * (page % 3) / 2.0, 0.5, 0.8);
    cairo_rectangle(cr, 40, 40, 515, 60);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int line = 0; line < 55; ++line) {
      cairo_move_to(cr, 50, 130 + line * 12.5);
      cairo_show_text(cr,
                      ("Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
                       ": the quick brown fox jumps over the lazy dog 0123456789")
                          .c_str());
    }
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 30, 30, 535, 782);
    cairo_stroke(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

struct Run {
  double seconds = 0;
  double cpuSeconds = 0;
  long peakKiB = 0;
};

// Runs `work` in a forked child; its wall time and peak resident size.
template <class F> Run InChild(F&& work) {
  const auto start = Clock::now();
  pid_t pid = fork();
  if (pid < 0)
    Fail("fork failed");
  if (pid == 0) {
    int code = 0;
    try {
      work();
    } catch (const std::exception& error) {
      std::fprintf(stderr, "bench_pdfprint: %s\n", error.what());
      code = 1;
    }
    std::fflush(nullptr);
    _exit(code);
  }
  int status = 0;
  rusage usage{};
  if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    Fail("the measured process failed");
  Run run;
  run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  run.peakKiB = usage.ru_maxrss;
  run.cpuSeconds = usage.ru_utime.tv_sec + usage.ru_stime.tv_sec +
                   (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return run;
}

Run PrintThroughTheAgent(const std::string& queue, const std::string& folder,
                         const std::string& out) {
  return InChild([&] {
    TJobFilePDFInfo info;
    info.Folder = folder + "/";
    info.FileName = "document.pdf";
    info.Copies = 1;
    TCUPSPrinter printer;
    printer.SetPrinter(queue);
    printer.AddOption("PageSize", "A4");
    printer.AddOption("Resolution", std::to_string(kDpi) + "dpi");
    printer.PrintToFileName = out;
    info.CreateFile(printer)->DoPrint();
  });
}

Run Pdftoppm(const std::string& file, const std::string& outFolder) {
  const std::string program = FindSystemProgram("pdftoppm");
  if (program.empty())
    Fail("pdftoppm not found (poppler-utils)");
  // pdftoppm is a program of its own: exec it from the child, so the figures are its own.
  Run run = InChild([&] {
    execl(program.c_str(), program.c_str(), "-r", std::to_string(kDpi).c_str(), file.c_str(),
          (outFolder + "/page").c_str(), static_cast<char*>(nullptr));
    _exit(127);
  });
  return run;
}

} // namespace

int main(int argc, char** argv) {
  std::vector<int> counts;
  for (int i = 1; i < argc; ++i)
    counts.push_back(std::atoi(argv[i]));
  if (counts.empty())
    counts = {20, 100};

  test::PrivateCupsd scheduler;
  scheduler.Activate();
  test::TempDir folder("pdfprint");
  setenv("XDG_RUNTIME_DIR", folder.Path().c_str(), 1); // spool files beside the document

  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  std::printf("%-6s %9s %9s %11s %11s %7s %10s %10s %8s\n", "pages", "agent s", "agent cpu",
              "pdftoppm s", "pdftoppm cpu", "ratio", "agent MiB", "ppm MiB", "PS MiB");
  for (int pages : counts) {
    MakeDocument(folder / "document.pdf", pages);
    const std::string ps = folder / "out.ps";
    Run agent = PrintThroughTheAgent(scheduler.PpdQueue(), folder.Path(), ps);
    const double psMiB = std::filesystem::file_size(ps) / 1048576.0;
    std::filesystem::remove(ps);

    const std::string raster = folder / "raster";
    std::filesystem::create_directory(raster);
    Run floor = Pdftoppm(folder / "document.pdf", raster);
    std::filesystem::remove_all(raster);

    std::printf("%-6d %9.2f %9.2f %11.2f %11.2f %7.2f %10.1f %10.1f %8.1f\n", pages, agent.seconds,
                agent.cpuSeconds, floor.seconds, floor.cpuSeconds, agent.seconds / floor.seconds,
                agent.peakKiB / 1024.0, floor.peakKiB / 1024.0, psMiB);
    std::fflush(stdout);
  }
  std::printf("goal: agent at most 2 x pdftoppm; the agent's peak grows with one page, not with "
              "the page count\n");
  return 0;
}
