// PDF job files printed through the CUPS printer into spool PostScript, checked with
// ghostscript: placement at actual size, centred, scaled, fitted with automatic rotation and
// turned, grayscale, passwords.
#include <gtest/gtest.h>

#include <filesystem>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtimes' allocator statistics (GCC ships no header for them).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

#include "PsPrinter.h"
#include "printing/files/FileBase.h"
#include "printing/files/FileWPDF.h"
#include "support/PdfFixtures.h"
#include "support/PostScriptCheck.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

auto* const filePdfCupsd = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

// The PPD queue's A4 at 300 dpi: work area 75, 150 .. 2404, 3358 pixels of a 2479 x 3508 sheet.
constexpr int kDpi = 300;
constexpr int kL = 75, kT = 150;
constexpr double kSheetH = 842;

// The box ghostscript should find for a drawing at canvas pixels (x, y, w, h).
PageBox Expected(double x, double y, double w, double h) {
  const double k = 72.0 / kDpi;
  return {(x + kL) * k, kSheetH - (y + kT + h) * k, (x + kL + w) * k, kSheetH - (y + kT) * k};
}

void ExpectBox(const PageBox& actual, const PageBox& expected) {
  // The sheet clips what lies beyond it.
  EXPECT_NEAR(actual.X1, std::max(expected.X1, 0.0), 1);
  EXPECT_NEAR(actual.Y1, std::max(expected.Y1, 0.0), 1);
  EXPECT_NEAR(actual.X2, std::min(expected.X2, 595.0), 1);
  EXPECT_NEAR(actual.Y2, std::min(expected.Y2, kSheetH), 1);
}

// The bytes the program's allocations hold now (freed memory the allocator keeps not counted).
size_t HeapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return __sanitizer_get_current_allocated_bytes();
#else
  const struct mallinfo2 info = mallinfo2();
  return info.uordblks + info.hblkhd;
#endif
}

class FileWPDFTest : public testing::Test {
protected:
  void SetUp() override {
    MakePdf(folder_ / "mixed.pdf", {{kA4W, kA4H, 1, 0, 0},   // red A4
                                    {kA5W, kA5H, 0, 0.8, 0}, // green A5
                                    {kA4H, kA4W, 0, 0, 1}}); // blue A4 landscape
  }

  // Prints `name` with `info` and returns the PostScript file it gave.
  std::string Print(TJobFilePDFInfo& info, const std::string& name = "mixed.pdf") {
    return PrintJobFile(info, folder_.Path(), name,
                        folder_ / ("out" + std::to_string(++count_) + ".ps"), kDpi);
  }

  TempDir folder_{"pdf"};
  int count_ = 0;
};

TEST_F(FileWPDFTest, ActualSizeCentredAndScaled) {
  TJobFilePDFInfo actual;
  actual.Range = "1";
  auto boxes = PageBoxes(Print(actual));
  ASSERT_EQ(boxes.size(), 1u);
  // Same size as the sheet: on the sheet's origin, the printer's margins ignored.
  ExpectBox(boxes[0], Expected(-kL, -kT, 2480, 3508));

  TJobFilePDFInfo centred;
  centred.Range = "2";
  centred.AutoCenter = true;
  boxes = PageBoxes(Print(centred));
  ASSERT_EQ(boxes.size(), 1u);
  // In the middle of P x Q = 2479 x 3508 from the work area's origin: 1748 x 2480 at 366, 514.
  ExpectBox(boxes[0], Expected(366, 514, 1748, 2480));

  TJobFilePDFInfo half;
  half.Range = "1";
  half.Scale = 50;
  boxes = PageBoxes(Print(half));
  ASSERT_EQ(boxes.size(), 1u);
  // Half size about the centre of the full-size page.
  ExpectBox(boxes[0], Expected(-kL + 620, -kT + 877, 1240, 1754));
}

TEST_F(FileWPDFTest, FitWithAutomaticRotation) {
  TJobFilePDFInfo fit;
  fit.Sizing = 1;
  fit.AutoRotate = true;
  const std::string out = Print(fit);
  auto boxes = PageBoxes(out);
  ASSERT_EQ(boxes.size(), 3u);
  // The landscape page is turned a quarter counter-clockwise and fitted into A = 2404, V = 3358.
  ExpectBox(boxes[2], Expected(-60, -150, 2374, 3358));
  // The portrait A4 page fitted: 2374 x 3358 too (same aspect), not turned.
  ExpectBox(boxes[0], Expected(-60, -150, 2374, 3358));

  auto pages = RenderPages(out, 36);
  ASSERT_EQ(pages.size(), 3u);
  const double k = 72.0 / kDpi;
  // Turned counter-clockwise, the page's top-left marker lies at the bottom left.
  EXPECT_TRUE(SameColor(pages[2].At(15 * k + 5, (3358 - 10) * k, 36), {0, 0, 0}));
  EXPECT_TRUE(SameColor(pages[2].At(15 * k + 5, 20, 36), {0, 0, 255}));
  // Unturned, the marker is at the top left.
  EXPECT_TRUE(SameColor(pages[0].At(15 * k + 5, 5, 36), {0, 0, 0}));
  EXPECT_TRUE(SameColor(pages[0].At(15 * k + 5, 400, 36), {255, 0, 0}));
}

TEST_F(FileWPDFTest, FixedRotationOverridesAutomatic) {
  TJobFilePDFInfo turned;
  turned.Range = "2";
  turned.Rotation = 1;
  turned.AutoRotate = true;
  const std::string out = Print(turned);
  auto boxes = PageBoxes(out);
  ASSERT_EQ(boxes.size(), 1u);
  // A5 turned a quarter clockwise at actual size, at the work area's origin.
  ExpectBox(boxes[0], Expected(0, 0, 2480, 1748));
  auto pages = RenderPages(out, 36);
  const double k = 72.0 / kDpi;
  // The top-left marker moved to the top right.
  EXPECT_TRUE(SameColor(pages[0].At((kL + 2480) * k - 40, (kT + 20) * k, 36), {0, 0, 0}));
  EXPECT_FALSE(SameColor(pages[0].At((kL + 20) * k, (kT + 20) * k, 36), {0, 0, 0}));
}

TEST_F(FileWPDFTest, GrayscaleGivesEqualChannels) {
  TJobFilePDFInfo gray;
  gray.Grayscale = true;
  gray.Range = "1-2";
  auto pages = RenderPages(Print(gray), 36);
  ASSERT_EQ(pages.size(), 2u);
  for (const PageRaster& page : pages) {
    Rgb pixel = page.At(300, 400, 36);
    EXPECT_EQ(pixel.R, pixel.G);
    EXPECT_EQ(pixel.G, pixel.B);
    EXPECT_LT(pixel.R, 250); // not blank
  }
}

TEST_F(FileWPDFTest, PasswordsAndErrors) {
  EncryptPdf(folder_ / "mixed.pdf", folder_ / "locked.pdf", "secret");
  TJobFilePDFInfo wrong;
  wrong.Password = "garbled";
  wrong.OnDecryptPassword = [](const std::string&) { return std::string("wrong"); };
  EXPECT_EQ(ErrorOf([&] { Print(wrong, "locked.pdf"); }), "Password required or invalid password");
  TJobFilePDFInfo none;
  EXPECT_EQ(ErrorOf([&] { Print(none, "locked.pdf"); }), "Password required or invalid password");

  TJobFilePDFInfo right;
  right.Password = "garbled";
  right.OnDecryptPassword = [](const std::string&) { return std::string("secret"); };
  right.Range = "3";
  EXPECT_EQ(PageBoxes(Print(right, "locked.pdf")).size(), 1u);

  WriteFile(folder_ / "not.pdf", "plain text, not a PDF");
  TJobFilePDFInfo broken;
  EXPECT_EQ(ErrorOf([&] { Print(broken, "not.pdf"); }),
            "File is not a PDF document or is corrupted");
  TJobFilePDFInfo range;
  range.Range = "4";
  EXPECT_EQ(ErrorOf([&] { Print(range); }), "mixed.pdf: Invalid Page Range");
}

// A document whose page tree is empty.
const char kNoPages[] = "%PDF-1.4\n"
                        "1 0 obj << /Type /Catalog /Pages 2 0 R >> endobj\n"
                        "2 0 obj << /Type /Pages /Kids [] /Count 0 >> endobj\n"
                        "trailer << /Root 1 0 R >>\n%%EOF\n";

TEST_F(FileWPDFTest, DocumentWithoutPagesIsAnError) {
  WriteFile(folder_ / "empty.pdf", kNoPages);
  TJobFilePDFInfo info;
  const std::string out = folder_ / "empty.ps";
  EXPECT_EQ(ErrorOf([&] { PrintJobFile(info, folder_.Path(), "empty.pdf", out, kDpi); }),
            "empty.pdf: The document has no pages");
  EXPECT_FALSE(std::filesystem::exists(out));
}

TEST_F(FileWPDFTest, ManualDuplexOfOnePageAsksNothing) {
  struct Case {
    std::string range;
    int prompts, jobs;
  } cases[] = {{"2", 0, 1}, {"1-2", 1, 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.range);
    int prompts = 0, jobs = 0;
    TJobFilePDFInfo info;
    info.ManualDuplex = true;
    info.Range = c.range;
    info.OnManualDuplex = [&](const std::string&) { ++prompts; };
    info.OnJobCreated = [&](uint32_t) { ++jobs; };
    const std::string out = Print(info);
    EXPECT_EQ(prompts, c.prompts);
    EXPECT_EQ(jobs, c.jobs);
    EXPECT_EQ(PageBoxes(out).size(), 1u) << "the last pass holds one page";
  }
}

TEST_F(FileWPDFTest, PageThatGoesAwayStopsTheDrawingAndNothingIsSubmitted) {
  std::vector<FixturePage> pages(30, {kA4W, kA4H, 0, 0, 1});
  MakePdf(folder_ / "long.pdf", pages);
  TJobFilePDFInfo info;
  info.Folder = folder_.Path() + "/";
  info.FileName = "long.pdf";
  info.Copies = 1;
  int asked = 0;
  const std::string out = folder_ / "long.ps";
  {
    TCUPSPrinter printer;
    SelectPpdQueue(printer, kDpi);
    KeepDocumentsIn(printer, out);
    // The page goes while the third page is drawn.
    printer.Cancelled = [&] { return ++asked > 3; };
    EXPECT_EQ(ErrorOf([&] { info.CreateFile(printer)->DoPrint(); }),
              "The page has gone: the job was cancelled");
  }
  EXPECT_LE(asked, 5) << "drawing went on after the page had gone";
  EXPECT_FALSE(std::filesystem::exists(out));
}

// A printed document's fonts go with it: each print opens the file anew (new font faces for its
// embedded fonts, on every thread that renders its pages), and after a dozen prints the program
// holds no more than after the second.
TEST_F(FileWPDFTest, PrintedDocumentsLeaveNoFontsBehind) {
  MakeOfficePdf(folder_ / "office.pdf", 3, 160, 100);
  std::vector<size_t> inUse;
  for (int print = 0; print < 12; ++print) {
    TJobFilePDFInfo info;
    std::filesystem::remove(Print(info, "office.pdf"));
    inUse.push_back(HeapInUse());
  }
  EXPECT_LT(static_cast<long>(inUse.back()) - static_cast<long>(inUse[1]), 512 * 1024)
      << "bytes in use after each print: " << testing::PrintToString(inUse);
}

} // namespace
} // namespace pellion::test
