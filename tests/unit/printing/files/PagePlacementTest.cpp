// Where PDF pages and TIFF frames land on the paper, as a table of cases.
#include <gtest/gtest.h>

#include "printing/files/FileImage.h"
#include "printing/files/FileWPDF.h"

namespace pellion {
namespace {

// A4 at 300 dpi with the work area 75, 150 .. 2404, 3358 of a 2479 x 3508 sheet.
TPlacementPaper A4At300() {
  TPlacementPaper paper;
  paper.L = 75;
  paper.T = 150;
  paper.P = 2404 + 75;
  paper.Q = 3358 + 150;
  paper.Compare = {0, 0, 2479, 3508};
  return paper;
}

struct PdfCase {
  const char* name;
  double w, h; // points
  int sizing, rotation, scale;
  bool autoRotate, autoCenter;
  TPagePlacement expected;
};

TEST(PagePlacement, PdfPages) {
  const PdfCase cases[] = {
      {"A4 on A4 lies on the sheet",
       595.28,
       841.89,
       0,
       0,
       100,
       false,
       false,
       {-75, -150, 2480, 3508, 0}},
      {"A5 centred in P x Q", 419.53, 595.28, 0, 0, 100, false, true, {366, 514, 1748, 2480, 0}},
      {"scale 50 about the centre",
       595.28,
       841.89,
       0,
       0,
       50,
       false,
       false,
       {545, 727, 1240, 1754, 0}},
      {"fit turns a landscape page",
       841.89,
       595.28,
       1,
       0,
       100,
       true,
       false,
       {-60, -150, 2374, 3358, 3}},
      {"fixed rotation wins", 419.53, 595.28, 0, 1, 100, true, false, {0, 0, 2480, 1748, 1}},
      {"scale is ignored when fitting",
       595.28,
       841.89,
       1,
       0,
       50,
       false,
       false,
       {-60, -150, 2374, 3358, 0}},
  };
  for (const PdfCase& c : cases) {
    TJobFilePDFInfo info;
    info.Sizing = c.sizing;
    info.Rotation = static_cast<uint8_t>(c.rotation);
    info.Scale = c.scale;
    info.AutoRotate = c.autoRotate;
    info.AutoCenter = c.autoCenter;
    TPagePlacement place = TFileWPDF::Place(info, c.w, c.h, 300, 300, A4At300());
    EXPECT_EQ(place.X, c.expected.X) << c.name;
    EXPECT_EQ(place.Y, c.expected.Y) << c.name;
    EXPECT_EQ(place.Width, c.expected.Width) << c.name;
    EXPECT_EQ(place.Height, c.expected.Height) << c.name;
    EXPECT_EQ(place.Rotation, c.expected.Rotation) << c.name;
  }
}

TEST(PagePlacement, HeightsUseTheVerticalResolution) {
  TJobFilePDFInfo info;
  TPlacementPaper paper;
  paper.P = 4961;
  paper.Q = 14032;
  paper.Compare = {0, 0, 4961, 14032};
  // A4 at 600 x 1200 dpi keeps its aspect on paper.
  TPagePlacement place = TFileWPDF::Place(info, 595.28, 841.89, 600, 1200, paper);
  EXPECT_EQ(place.Width, 4961);
  EXPECT_EQ(place.Height, 14032);
  info.Rotation = 1;
  place = TFileWPDF::Place(info, 595.28, 841.89, 600, 1200, paper);
  EXPECT_EQ(place.Width, 7016);  // the page's height across, at 600 dpi
  EXPECT_EQ(place.Height, 9921); // its width down, at 1200 dpi
}

TEST(PagePlacement, TiffFrames) {
  int angle = -1;
  TJobFileTIFInfo info;
  info.AutoRotate = true;
  // Wider than tall: turned by 90 degrees, sides exchanged, on the sheet's origin.
  TPagePlacement place = TFileWTIF::Place(info, 600, 300, A4At300(), angle);
  EXPECT_EQ(angle, 90);
  EXPECT_EQ(place.Width, 300);
  EXPECT_EQ(place.Height, 600);
  EXPECT_EQ(place.X, -75);
  EXPECT_EQ(place.Y, -150);
  info.Rotation = 2; // a fixed rotation: not turned automatically
  TFileWTIF::Place(info, 600, 300, A4At300(), angle);
  EXPECT_EQ(angle, 180);
  info.Rotation = 1;
  place = TFileWTIF::Place(info, 600, 300, A4At300(), angle);
  EXPECT_EQ(angle, 270);
  EXPECT_EQ(place.Width, 300);
  info = {};
  info.AutoCenter = true;
  place = TFileWTIF::Place(info, 479, 508, A4At300(), angle);
  EXPECT_EQ(place.X, -75 + 1000);
  EXPECT_EQ(place.Y, -150 + 1500);
}

} // namespace
} // namespace pellion
