/*
 * Writes PDF fixtures with cairo's PDF surface and a JPEG made with FreeImage, and encrypts PDFs
 * with qpdf. MakePdf gives each page its own size, colour and black corner square; MakeOfficePdf
 * draws the same layout on every A4 page and embeds one JPEG through cairo's MIME data. Finish
 * closes a surface and turns a cairo error into an exception.
 */
#include "support/PdfFixtures.h"

#include <cairo-pdf.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>

#include "platform/Process.h"
#include "platform/image/FreeImageLibrary.h"

namespace pellion::test {

namespace {

// Finishing writes out the file; the status is read before destroy, and write errors show up only
// here.
void Finish(cairo_surface_t* surface) {
  cairo_surface_finish(surface);
  cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS)
    throw std::runtime_error("fixture PDF: " + std::string(cairo_status_to_string(status)));
}

} // namespace

std::string PhotoJpeg(int width, int height) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageBitmap photo(fi.Allocate(width, height, 24, 0, 0, 0));
  // A fixed seed with a linear congruential step makes every call with the same size produce the
  // same bytes.
  unsigned seed = 1;
  for (int y = 0; y < height; ++y) {
    BYTE* row = fi.GetScanLine(photo.get(), y);
    for (int x = 0; x < width; ++x, row += 3) {
      seed = seed * 1103515245 + 12345;
      // The top five bits of the seed, 0..31, minus 16 give grain in -16..15 added to all three
      // channels.
      const int grain = static_cast<int>(seed >> 27) - 16;
      auto channel = [&](double v) {
        // Clamping keeps e.g. 228 + 15 at 255 instead of wrapping in a BYTE.
        return static_cast<BYTE>(std::clamp(static_cast<int>(v) + grain, 0, 255));
      };
      row[FI_RGBA_RED] = channel(128 + 100 * std::sin(x / 97.0));
      row[FI_RGBA_GREEN] = channel(128 + 100 * std::cos(y / 71.0));
      row[FI_RGBA_BLUE] = channel(128 + 90 * std::sin((x + y) / 53.0));
    }
  }
  return SaveImageToBytes(FIF_JPEG, photo.get(), JPEG_QUALITYGOOD);
}

void MakePdf(const std::string& path, const std::vector<FixturePage>& pages) {
  // pages must not be empty: the first page's size opens the surface, and each page's own size is
  // set before anything is drawn on it.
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
  Finish(surface);
}

void MakeOfficePdf(const std::string& path, int pages, int photoWidth, int photoHeight) {
  const std::string photo = PhotoJpeg(photoWidth, photoHeight);
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), kA4W, kA4H);
  cairo_t* cr = cairo_create(surface);
  for (int page = 0; page < pages; ++page) {
    // The band's red cycles with page % 3: 0.2, 0.5, 0.8 on pages 1, 2, 3, then again.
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
    cairo_surface_t* image =
        cairo_image_surface_create(CAIRO_FORMAT_RGB24, photoWidth, photoHeight);
    // The image surface's own pixels are never drawn; the PDF takes the attached JPEG bytes, which
    // photo keeps alive until after image is destroyed.
    cairo_surface_set_mime_data(image, CAIRO_MIME_TYPE_JPEG,
                                reinterpret_cast<const unsigned char*>(photo.data()), photo.size(),
                                nullptr, nullptr);
    cairo_save(cr);
    cairo_translate(cr, 50, 520);
    // Maps the photo onto a 495 x 300 point box at (50, 520) whatever its pixel size: 1600 pixels
    // wide scales by about 0.31.
    cairo_scale(cr, 495.0 / photoWidth, 300.0 / photoHeight);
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
  Finish(surface);
}

void EncryptPdf(const std::string& in, const std::string& out, const std::string& password) {
  ProcessResult result =
      RunProcess(FindSystemProgram("qpdf"),
                 {"--encrypt", password, password + "-owner", "256", "--", in, out});
  if (!result.Succeeded())
    throw std::runtime_error("qpdf failed: " + result.errorOutput);
}

} // namespace pellion::test
