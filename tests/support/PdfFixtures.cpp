#include "support/PdfFixtures.h"

#include <cairo-pdf.h>

#include <stdexcept>

#include "platform/Process.h"

namespace pellion::test {

void MakePdf(const std::string& path, const std::vector<FixturePage>& pages) {
  cairo_surface_t* surface =
      cairo_pdf_surface_create(path.c_str(), pages[0].Width, pages[0].Height);
  cairo_t* cr = cairo_create(surface);
  for (const FixturePage& page : pages) {
    cairo_pdf_surface_set_size(surface, page.Width, page.Height);
    cairo_set_source_rgb(cr, page.R, page.G, page.B);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_rectangle(cr, 0, 0, kMarker, kMarker);
    cairo_fill(cr);
    cairo_show_page(cr);
  }
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("fixture PDF: " + std::string(cairo_status_to_string(status)));
}

void EncryptPdf(const std::string& in, const std::string& out, const std::string& password) {
  ProcessResult result =
      RunProcess(FindSystemProgram("qpdf"),
                 {"--encrypt", password, password + "-owner", "256", "--", in, out});
  if (!result.Succeeded())
    throw std::runtime_error("qpdf failed: " + result.errorOutput);
}

} // namespace pellion::test
