// The PostScript canvas as ghostscript reads it back: placement of shapes in the printable
// area, text, semi-transparent images, page cycle, and a document that could not be written.
#include <cairo-ps.h>
#include <gtest/gtest.h>

#include <regex>

#include "PsPrinter.h"
#include "platform/image/ArgbBitmap.h"
#include "printing/canvas/CairoCanvas.h"
#include "support/PostScriptCheck.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

auto* const cairoCanvasCupsd = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

constexpr double kA4Height = 842;

TEST(CairoCanvas, LineIsMappedIntoThePrintableArea) {
  TempDir folder("canvas");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  KeepDocumentsIn(printer, folder / "line.ps");
  printer.BeginDoc();
  TCairoPrinterCanvas& canvas = CairoCanvasOf(printer);
  canvas.Pen.Width = 2;
  canvas.Pen.EndCap = TPenEndCap::pecFlat;
  canvas.MoveTo(0, 0);
  canvas.LineTo(300, 0);
  EXPECT_EQ(printer.EndDoc(), 0);

  // 300 pixels at 300 dpi are 72 points; the work area starts at 18 x 36 points.
  auto boxes = PageBoxes(folder / "line.ps");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].X1, 18, 0.3);
  EXPECT_NEAR(boxes[0].X2, 90, 0.3);
  EXPECT_NEAR(boxes[0].Y1, kA4Height - 36, 0.5);
  EXPECT_NEAR(boxes[0].Y2, kA4Height - 36, 0.5);
  EXPECT_NE(ReadFile(folder / "line.ps").find("%%PageOrientation: Portrait"), std::string::npos);
}

TEST(CairoCanvas, PagesShapesAndLandscape) {
  TempDir folder("canvas");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  KeepDocumentsIn(printer, folder / "pages.ps");
  printer.BeginDoc();
  TCairoPrinterCanvas& canvas = CairoCanvasOf(printer);
  canvas.Brush.Color = 0x0000FF; // red
  canvas.Pen.Style = TPenStyle::psClear;
  canvas.Rectangle(0, 0, 300, 150);
  printer.NewPage();
  printer.NewPage(); // a blank page between
  canvas.Ellipse(100, 100, 400, 400);
  printer.EndDoc();

  auto boxes = PageBoxes(folder / "pages.ps");
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_NEAR(boxes[0].X1, 18, 0.3);
  EXPECT_NEAR(boxes[0].Width(), 72, 0.3);
  EXPECT_NEAR(boxes[0].Height(), 36, 0.3);
  EXPECT_EQ(boxes[1].Width(), 0);
  EXPECT_NEAR(boxes[2].Width(), 72, 0.5);
  EXPECT_NEAR(boxes[2].X1, 18 + 24, 0.5);

  // Landscape: the sheet stays upright and the drawing is turned.
  printer.SetOrientation(poLandscape);
  KeepDocumentsIn(printer, folder / "landscape.ps");
  printer.BeginDoc();
  CairoCanvasOf(printer).FillRect({0, 0, 300, 150});
  printer.EndDoc();
  std::string ps = ReadFile(folder / "landscape.ps");
  EXPECT_NE(ps.find("%%PageOrientation: Landscape"), std::string::npos);
  boxes = PageBoxes(folder / "landscape.ps");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].Width(), 36, 0.3);
  EXPECT_NEAR(boxes[0].Height(), 72, 0.3);
}

TEST(CairoCanvas, TextOutPrintsTheFirstLineOnly) {
  TempDir folder("canvas");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  KeepDocumentsIn(printer, folder / "text.ps");
  printer.BeginDoc();
  TCairoPrinterCanvas& canvas = CairoCanvasOf(printer);
  canvas.Font.Size = 20;
  TPoint extent = canvas.TextExtent("Hello");
  EXPECT_EQ(canvas.TextWidth("Hello"), extent.X);
  EXPECT_EQ(canvas.TextHeight("Hello"), extent.Y);
  EXPECT_GT(extent.X, 0);
  canvas.TextOut(0, 0, "Hello\nWorld and more");
  printer.EndDoc();

  auto boxes = PageBoxes(folder / "text.ps");
  ASSERT_EQ(boxes.size(), 1u);
  // One line of 20-point text: under 25 points tall, starting at the top of the work area.
  EXPECT_LT(boxes[0].Height(), 25);
  EXPECT_GT(boxes[0].Height(), 10);
  EXPECT_LE(boxes[0].Y2, kA4Height - 36 + 0.5);
  EXPECT_NEAR(boxes[0].Width(), extent.X * 72.0 / 300, 4);

  TFont font;
  font.Name = "default";
  font.Pitch = TFontPitch::fpFixed;
  font.Size = 12;
  canvas.Font = font;
  EXPECT_EQ(PangoFontText(canvas.Font), "monospace  12px");
  canvas.Font.Name = "Arial";
  canvas.Font.Bold = true;
  EXPECT_EQ(PangoFontText(canvas.Font), "Arial bold  12px");
}

TEST(CairoCanvas, SemiTransparentPixelsAreNotAddedColour) {
  TempDir folder("canvas");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  KeepDocumentsIn(printer, folder / "alpha.ps");
  printer.BeginDoc();
  TCairoPrinterCanvas& canvas = CairoCanvasOf(printer);
  canvas.Brush.Color = clBlack;
  canvas.FillRect({0, 0, 600, 600});
  ArgbBitmap bitmap(4, 4);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      bitmap.SetStraight(x, y, 128, 255, 255, 255); // half-transparent white
  canvas.StretchDraw({0, 0, 600, 600}, bitmap);
  printer.EndDoc();

  auto pages = RenderPages(folder / "alpha.ps", 36);
  ASSERT_EQ(pages.size(), 1u);
  // Over black, half-transparent white is mid grey (stored straight it would be white).
  Rgb grey = pages[0].At(18 + 72, 36 + 72, 36);
  EXPECT_TRUE(SameColor(grey, {128, 128, 128}, 10)) << grey.R << "," << grey.G << "," << grey.B;
}

// Opaque bitmaps go into the PostScript as our own image code: each lands where it was drawn,
// the same on every page, its rows from the top.
TEST(CairoCanvas, OpaqueBitmapsArePlacedAndKeepTheirPixels) {
  TempDir folder("canvas");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  KeepDocumentsIn(printer, folder / "opaque.ps");
  printer.BeginDoc();
  TCairoPrinterCanvas& canvas = CairoCanvasOf(printer);
  // Red above green on the left half, blue on the right; blocks wide enough that the smoothing
  // of an enlarged image leaves their middles their own colour.
  ArgbBitmap bitmap(32, 16);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 32; ++x)
      bitmap.SetStraight(x, y, 255, x >= 16 ? 0 : (y < 8 ? 255 : 0), x < 16 && y >= 8 ? 255 : 0,
                         x >= 16 ? 255 : 0);
  constexpr int kPages = 3;
  for (int page = 0; page < kPages; ++page) {
    if (page > 0)
      printer.NewPage();
    canvas.StretchDraw({300, 600, 900, 900}, bitmap); // 2 x 1 inches, 1 inch in, 2 inches down
  }
  printer.EndDoc();

  const std::string ps = ReadFile(folder / "opaque.ps");
  size_t images = 0;
  for (size_t at = ps.find("/ASCII85Decode filter"); at != std::string::npos;
       at = ps.find("/ASCII85Decode filter", at + 1))
    ++images;
  EXPECT_EQ(images, static_cast<size_t>(kPages)) << "one image of our own code per page";
  auto boxes = PageBoxes(folder / "opaque.ps");
  auto pages = RenderPages(folder / "opaque.ps", 72);
  ASSERT_EQ(boxes.size(), static_cast<size_t>(kPages));
  ASSERT_EQ(pages.size(), static_cast<size_t>(kPages));
  for (int page = 0; page < kPages; ++page) {
    SCOPED_TRACE(page);
    // The work area starts at 18 x 36 points.
    EXPECT_NEAR(boxes[page].X1, 18 + 72, 0.5);
    EXPECT_NEAR(boxes[page].X2, 18 + 216, 0.5);
    EXPECT_NEAR(boxes[page].Y2, kA4Height - 36 - 144, 0.5);
    EXPECT_NEAR(boxes[page].Y1, kA4Height - 36 - 216, 0.5);
    EXPECT_TRUE(SameColor(pages[page].At(18 + 108, 36 + 162, 72), {255, 0, 0}));
    EXPECT_TRUE(SameColor(pages[page].At(18 + 108, 36 + 198, 72), {0, 255, 0}));
    EXPECT_TRUE(SameColor(pages[page].At(18 + 198, 36 + 180, 72), {0, 0, 255}));
  }
}

// A bitmap of a few pixels (whose samples are stored, not compressed) prints its pixels too.
TEST(CairoCanvas, TinyBitmapsKeepTheirPixels) {
  TempDir folder("canvas");
  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  KeepDocumentsIn(printer, folder / "tiny.ps");
  printer.BeginDoc();
  ArgbBitmap bitmap(4, 1);
  for (int x = 0; x < 4; ++x)
    bitmap.SetStraight(x, 0, 255, x < 2 ? 255 : 0, 0, x < 2 ? 0 : 255);
  CairoCanvasOf(printer).StretchDraw({300, 600, 1500, 900}, bitmap); // 4 x 1 inches
  printer.EndDoc();
  auto pages = RenderPages(folder / "tiny.ps", 72);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_TRUE(SameColor(pages[0].At(18 + 72 + 72, 36 + 180, 72), {255, 0, 0}));
  EXPECT_TRUE(SameColor(pages[0].At(18 + 72 + 216, 36 + 180, 72), {0, 0, 255}));
}

// The values of the /Interpolate entries of the image dictionaries in a PostScript text.
std::vector<std::string> InterpolateEntries(const std::string& ps) {
  static const std::regex entry(R"(/Interpolate\s+(\w+))");
  std::vector<std::string> values;
  for (auto it = std::sregex_iterator(ps.begin(), ps.end(), entry); it != std::sregex_iterator();
       ++it)
    values.push_back((*it)[1]);
  return values;
}

// Page images (image files, PDF page bitmaps, TIFF frames) are smoothed when scaled, as cairo
// writes an image it paints with its default filter: a small image enlarged prints without hard
// squares.
TEST(CairoCanvas, PageImagesAreSmoothedAsCairoSmoothsItsOwn) {
  TempDir folder("canvas");
  const std::string reference = folder / "cairo.ps";
  cairo_surface_t* surface = cairo_ps_surface_create(reference.c_str(), 100, 100);
  cairo_t* cr = cairo_create(surface);
  cairo_surface_t* small = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 2, 3);
  auto* pixels = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(small));
  for (int i = 0; i < 2 * 3; ++i)
    pixels[i] = 0x102030u * static_cast<uint32_t>(i + 1);
  cairo_surface_mark_dirty(small);
  cairo_scale(cr, 30, 30);
  cairo_set_source_surface(cr, small, 0, 0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_destroy(small);
  cairo_surface_finish(surface);
  cairo_surface_destroy(surface);
  const std::vector<std::string> cairoWrites = InterpolateEntries(ReadFile(reference));
  ASSERT_EQ(cairoWrites.size(), 1u);

  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  KeepDocumentsIn(printer, folder / "smooth.ps");
  printer.BeginDoc();
  TCairoPrinterCanvas& canvas = CairoCanvasOf(printer);
  ArgbBitmap colour(2, 3), grey(2, 3);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 2; ++x) {
      colour.SetStraight(x, y, 255, 40 * y, 100 * x, 200);
      grey.SetStraight(x, y, 255, 50 * y + x, 50 * y + x, 50 * y + x);
    }
  canvas.StretchDraw({0, 0, 390, 585}, colour);
  printer.NewPage();
  canvas.StretchDraw({0, 0, 390, 585}, grey);
  printer.NewPage();
  const uint8_t rows[3][6] = {{255, 0, 0, 0, 255, 0}, {0, 0, 255, 9, 9, 9}, {1, 2, 3, 4, 5, 6}};
  canvas.StretchDraw({0, 0, 390, 585},
                     EncodePostScriptImage(2, 3, false, [&](int32_t y) { return rows[y]; }));
  printer.EndDoc();

  const std::string ps = ReadFile(folder / "smooth.ps");
  EXPECT_EQ(InterpolateEntries(ps), std::vector<std::string>(3, cairoWrites[0]))
      << "one image of our own code per page, each smoothed as cairo smooths";
  EXPECT_EQ(PageBoxes(folder / "smooth.ps").size(), 3u);
}

TEST(CairoCanvas, AnUnwritableDocumentIsReported) {
  // Detached from a printer, on a device that accepts no bytes.
  TCairoPsCanvas canvas(nullptr);
  canvas.OutputFileName = "/dev/full";
  canvas.BeginDoc();
  canvas.FillRect({0, 0, 100, 100});
  canvas.EndDoc();
  EXPECT_NE(canvas.OutputError(), "");

  TCairoPsCanvas missing(nullptr);
  missing.OutputFileName = "/nonexistent-folder/out.ps";
  missing.BeginDoc();
  EXPECT_EQ(ErrorOf([&] { missing.FillRect({0, 0, 1, 1}); }), "Canvas does not allow drawing");
  EXPECT_EQ(ErrorOf([&] { missing.FillRect({0, 0, 1, 1}); }), "Canvas does not allow drawing");
  missing.EndDoc();

  TCUPSPrinter printer;
  SelectPpdQueue(printer, 300);
  EXPECT_EQ(ErrorOf([&] { CairoCanvasOf(printer).LineTo(1, 1); }), "Printer is not printing");
}

} // namespace
} // namespace pellion::test
