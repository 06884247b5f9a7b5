// A PDF printed at 300 dpi through the PDF job file (poppler rendering, the cairo PostScript
// canvas, the spool file and its submission to a private cupsd, until CUPS gives the job id)
// against pdftoppm -r 300 of the same file, poppler's own rasterisation and the floor of this
// work. Each print runs in a forked process of its own, so its peak resident size is its own;
// it is printed for two page counts, so that a growth with the page count shows. Medians of
// several rounds, after one warm-up round that keeps the PostScript (its size is printed).
//
//   build/bench/bench_pdfprint [rounds [pages ...]]     (default 3 rounds of 20 and 100 pages)

#include <cairo-pdf.h>

#include <cmath>

#include "../common/PrintBench.h"
#include "platform/Process.h"
#include "platform/image/FreeImageLibrary.h"
#include "printing/files/FileWPDF.h"

using namespace pellion;
using namespace pellion::bench;

namespace {

constexpr int kDpi = 300;

// A photograph-like JPEG: smooth colour fields with grain, which compresses as photos do.
std::string MakePhoto(int width, int height) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap photo(fi.Allocate(width, height, 24, 0, 0, 0));
  unsigned seed = 1;
  for (int y = 0; y < height; ++y) {
    BYTE* row = fi.GetScanLine(photo.get(), y);
    for (int x = 0; x < width; ++x, row += 3) {
      seed = seed * 1103515245 + 12345;
      const int grain = static_cast<int>(seed >> 27) - 16;
      auto channel = [&](double v) {
        return static_cast<BYTE>(std::clamp(static_cast<int>(v) + grain, 0, 255));
      };
      row[FI_RGBA_RED] = channel(128 + 100 * std::sin(x / 97.0));
      row[FI_RGBA_GREEN] = channel(128 + 100 * std::cos(y / 71.0));
      row[FI_RGBA_BLUE] = channel(128 + 90 * std::sin((x + y) / 53.0));
    }
  }
  return SaveImageToBytes(FIF_JPEG, photo.get(), JPEG_QUALITYGOOD);
}

// An A4 document whose pages hold a coloured band, 30 lines of text, a photo and a frame, as an
// office document would.
void MakeDocument(const std::string& path, int pages) {
  const std::string photo = MakePhoto(1600, 1000);
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), 595.28, 841.89);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < pages; ++page) {
    cairo_set_source_rgb(cr, 0.2 + 0.6 * (page % 3) / 2.0, 0.5, 0.8);
    cairo_rectangle(cr, 40, 40, 515, 60);
    cairo_fill(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_select_font_face(cr, "sans-serif", CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, 10);
    for (int line = 0; line < 30; ++line) {
      cairo_move_to(cr, 50, 130 + line * 12.5);
      cairo_show_text(cr,
                      ("Page " + std::to_string(page + 1) + ", line " + std::to_string(line + 1) +
                       ": the quick brown fox jumps over the lazy dog 0123456789")
                          .c_str());
    }
    // The photo goes into the PDF as the JPEG it is.
    cairo_surface_t* image = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1600, 1000);
    cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG,
                                reinterpret_cast<const unsigned char*>(photo.data()), photo.size(),
                                nullptr, nullptr);
    cairo_save(cr);
    cairo_translate(cr, 50, 520);
    cairo_scale(cr, 495.0 / 1600, 300.0 / 1000);
    cairo_set_source_surface(cr, image, 0, 0);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(image);
    cairo_set_line_width(cr, 1);
    cairo_rectangle(cr, 30, 30, 535, 782);
    cairo_stroke(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
}

} // namespace

int main(int argc, char** argv) {
  const Arguments arguments = ReadArguments(argc, argv, {20, 100});
  const std::string pdftoppm = FindSystemProgram("pdftoppm");
  if (pdftoppm.empty())
    Fail("pdftoppm not found (poppler-utils)");
  PrintRig rig("pdfprint");
  std::printf("%-6s %8s %8s %8s %10s %10s %7s %10s %9s %9s %7s\n", "pages", "PDF MiB", "agent s",
              "agent cpu", "pdftoppm s", "ppm cpu", "ratio", "agent MiB", "ppm MiB", "PS MiB",
              "cores");
  for (int pages : arguments.Counts) {
    const std::string document = rig.Folder / "document.pdf", raster = rig.Folder / "raster";
    MakeDocument(document, pages);
    const Comparison c = Compare<TJobFilePDFInfo>(rig, "document.pdf", kDpi, arguments.Rounds, [&] {
      std::filesystem::create_directory(raster);
      Run run = Program(pdftoppm, {"-r", std::to_string(kDpi), document, raster + "/page"});
      std::filesystem::remove_all(raster);
      return run;
    });
    std::printf("%-6d %8.1f %8.2f %8.2f %10.2f %10.2f %7.2f %10.1f %9.1f %9.1f %7.1f\n", pages,
                std::filesystem::file_size(document) / 1048576.0, c.Agent.seconds,
                c.Agent.cpuSeconds, c.Floor.seconds, c.Floor.cpuSeconds,
                c.Agent.seconds / c.Floor.seconds, c.Agent.peakKiB / 1024.0,
                c.Floor.peakKiB / 1024.0, c.PostScriptMiB, c.Agent.cpuSeconds / c.Agent.seconds);
  }
  std::printf("goal: agent at most 2 x pdftoppm; the agent's peak grows with one page, not with "
              "the page count\n");
  return 0;
}
