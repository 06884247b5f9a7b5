// Image, TIFF, text and file-group job files printed through the CUPS printer into spool
// PostScript and read back with ghostscript.
#include <gtest/gtest.h>
#include <zlib.h>

#include <filesystem>
#include <fstream>

#include "PsPrinter.h"
#include "platform/Process.h"
#include "platform/image/TiffFrames.h"
#include "printing/canvas/CairoCanvas.h"
#include "printing/files/FileBase.h"
#include "printing/files/FileGroup.h"
#include "printing/files/FileImage.h"
#include "printing/files/FileWTXT.h"
#include "support/ImageFixtures.h"
#include "support/PdfFixtures.h"
#include "support/PostScriptCheck.h"
#include "support/TestSupport.h"

namespace pellion::test {
namespace {

auto* const imageTextGroupCupsd = testing::AddGlobalTestEnvironment(new CupsdEnvironment);

constexpr int kGroupDpi = 300;
constexpr double kGroupSheetH = 842;
// The PPD queue's A4 work area: 18, 36 .. 577, 806 points (75, 150 .. 2404, 3358 pixels).

class JobFilesTest : public testing::Test {
protected:
  std::string Print(TJobFileInfo& info, const std::string& name) {
    return PrintJobFile(info, folder_.Path(), name,
                        folder_ / ("out" + std::to_string(++count_) + ".ps"), kGroupDpi);
  }

  // The colour of each page at (x, y) points from the sheet's top left.
  static std::vector<Rgb> PageColours(const std::string& ps, double x = 36, double y = 54) {
    std::vector<Rgb> colours;
    for (const PageRaster& page : RenderPages(ps, 36))
      colours.push_back(page.At(x, y, 36));
    return colours;
  }

  TempDir folder_{"jobfiles"};
  int count_ = 0;
};

const Rgb kRed{255, 0, 0}, kLime{0, 255, 0}, kBlue{0, 0, 255}, kYellow{255, 255, 0};

TEST_F(JobFilesTest, ImageSizedByItsNameTokens) {
  MakeImage(folder_ / "label_PW=4_PH=6.png", {"red"}, 40, 60, 72);
  TJobFileImageInfo tokens;
  auto boxes = PageBoxes(Print(tokens, "label_PW=4_PH=6.png"));
  ASSERT_EQ(boxes.size(), 1u);
  // 4 x 6 inches at the work area's origin.
  EXPECT_NEAR(boxes[0].Width(), 288, 1);
  EXPECT_NEAR(boxes[0].Height(), 432, 1);
  EXPECT_NEAR(boxes[0].X1, 18, 1);
  EXPECT_NEAR(boxes[0].Y2, kGroupSheetH - 36, 1);

  // No tokens: fitted to the page (2329 x 3208 pixels), enlarged with its aspect kept.
  MakeImage(folder_ / "small.png", {"blue"}, 20, 30, 72);
  TJobFileImageInfo fitted;
  boxes = PageBoxes(Print(fitted, "small.png"));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NEAR(boxes[0].Width(), 2130 * 72.0 / kGroupDpi, 1.5);
  EXPECT_NEAR(boxes[0].Height(), 3208 * 72.0 / kGroupDpi, 1.5);

  WriteFile(folder_ / "broken.png", "not an image");
  TJobFileImageInfo broken;
  EXPECT_EQ(ErrorOf([&] { Print(broken, "broken.png"); }).rfind("Could not load image file.", 0),
            0u);
  EXPECT_EQ(ErrorOf([&] { ReadImageNameTokens("x_PW=._PH=2"); }),
            "\".\" is not a valid floating point value");
  EXPECT_DOUBLE_EQ(ReadImageNameTokens("x_PW=2.5.1").PW, 2.5);
}

TEST_F(JobFilesTest, TiffRangePrintsTheListedFrames) {
  MakeImage(folder_ / "frames.tif", {"red", "lime", "blue"}, 100, 150, 100);
  TJobFileTIFInfo second;
  second.Range = "2";
  const std::string out = Print(second, "frames.tif");
  EXPECT_EQ(PageColours(out), (std::vector<Rgb>{kLime}));
  auto boxes = PageBoxes(out);
  ASSERT_EQ(boxes.size(), 1u);
  // Actual size (1 x 1.5 inches) on the sheet's physical origin.
  EXPECT_NEAR(boxes[0].X1, 0, 1);
  EXPECT_NEAR(boxes[0].Width(), 72, 1);
  EXPECT_NEAR(boxes[0].Height(), 108, 1);

  TJobFileTIFInfo repeated;
  repeated.Range = "3,1,3";
  repeated.Rotation = 1;
  const std::string turned = Print(repeated, "frames.tif");
  EXPECT_EQ(PageColours(turned).size(), 0u + 3); // pages in list order, repeats included
  boxes = PageBoxes(turned);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_NEAR(boxes[0].Width(), 108, 1); // a quarter turn exchanges the sides
  EXPECT_NEAR(boxes[0].Height(), 72, 1);

  WriteFile(folder_ / "broken.tif", "not a tiff");
  TJobFileTIFInfo broken;
  EXPECT_EQ(ErrorOf([&] { Print(broken, "broken.tif"); }), "Could not load TIF file.");
}

// A frame read straight from its strips (uncompressed 8-bit colour and grey) prints as the
// library's decoding of the same pixels does, which prints them compressed.
TEST_F(JobFilesTest, PlainTiffFramesPrintAsTheLibraryDecodesThem) {
  std::vector<std::vector<PageRaster>> pages;
  for (const char* compression : {"None", "LZW"}) {
    const std::string name = std::string(compression) + ".tif";
    const ProcessResult made = RunProcess(
        "/usr/bin/convert",
        {"-size", "120x90", "gradient:red-blue", "pattern:checkerboard", "-depth", "8", "-units",
         "PixelsPerInch", "-density", "150", "-compress", compression, folder_ / name});
    ASSERT_TRUE(made.Succeeded()) << made.errorOutput;
    const TiffFrames frames(folder_ / name);
    ASSERT_EQ(frames.Count(), 2);
    for (int frame = 0; frame < 2; ++frame)
      ASSERT_EQ(frames.Plain(frame).has_value(), std::string(compression) == "None") << frame;
    TJobFileTIFInfo info;
    pages.push_back(RenderPages(Print(info, name), 72));
  }
  ASSERT_EQ(pages[0].size(), 2u);
  ASSERT_EQ(pages[1].size(), 2u);
  for (size_t page = 0; page < 2; ++page) {
    SCOPED_TRACE(page);
    EXPECT_EQ(pages[0][page].Width, pages[1][page].Width);
    EXPECT_EQ(pages[0][page].Height, pages[1][page].Height);
    EXPECT_TRUE(pages[0][page].Pixels == pages[1][page].Pixels);
  }
  // Drawn at all: the gradient's red end at the sheet's top left.
  EXPECT_TRUE(SameColor(pages[0][0].At(2, 2, 72), kRed, 40));
}

std::string Lines(int count) {
  std::string text;
  for (int i = 1; i <= count; ++i)
    text += "Line number " + std::to_string(i) + "\n";
  return text;
}

TEST_F(JobFilesTest, TextCutIntoPages) {
  WriteFile(folder_ / "ten.txt", Lines(10));
  // Room for 4.5 lines below a 0.5 inch top margin.
  TFont font;
  font.Size = 10;
  const double lineHeight =
      std::nearbyint(kGroupDpi / 72.0 * TTextMeasure(font).Height("MOQqpjÑÓ"));
  const double pageHeight = 3358 - 150;
  TJobFileTXTInfo four;
  four.MarginBottom = (pageHeight - kGroupDpi * 0.5 - 4.5 * lineHeight) / kGroupDpi;
  const std::string out = Print(four, "ten.txt");
  auto boxes = PageBoxes(out);
  ASSERT_EQ(boxes.size(), 3u);
  EXPECT_NEAR(boxes[0].Height(), boxes[1].Height(), 0.5);
  EXPECT_LT(boxes[2].Height(), boxes[0].Height() * 0.7); // 2 lines against 4
  EXPECT_NEAR(boxes[0].X1, 18 + 36, 1.5);                // the left margin of half an inch

  // Landscape: laid out on the wide page, every line stays on the sheet.
  WriteFile(folder_ / "long.txt", Lines(60));
  TJobFileTXTInfo landscape;
  landscape.Orientation = 1;
  const std::string wide = Print(landscape, "long.txt");
  std::string ps = ReadFile(wide);
  EXPECT_NE(ps.find("%%PageOrientation: Landscape"), std::string::npos);
  for (const PageBox& box : PageBoxes(wide)) {
    EXPECT_GE(box.Y1, 0);
    EXPECT_GE(box.X1, 0);
  }

  WriteFile(folder_ / "empty.txt", "");
  TJobFileTXTInfo empty;
  EXPECT_EQ(PageBoxes(Print(empty, "empty.txt")).size(), 1u);

  TJobFileTXTInfo negative;
  negative.MarginLeft = -1;
  EXPECT_EQ(ErrorOf([&] { Print(negative, "ten.txt"); }),
            "FileInfo invalid. Margins must not be negative");
  TJobFileTXTInfo full;
  full.MarginLeft = full.MarginRight = 5;
  EXPECT_EQ(ErrorOf([&] { Print(full, "ten.txt"); }),
            "FileInfo invalid. The margins leave no room on the page");
}

TEST(TextLayout, ColoursWordsAndJustification) {
  int length = 0;
  for (const char* red : {"#F00", "#ff0000", "FF0000"})
    EXPECT_EQ(HexToColor(red, length, clBlack), 0x0000FFu) << red;
  for (const char* black : {"red", "#12345", "#11223344"})
    EXPECT_EQ(HexToColor(black, length, clBlack), clBlack) << black;
  EXPECT_EQ(HexToColor("#00FF00;", length, clBlack), 0x00FF00u);
  EXPECT_EQ(SplitWords("say \"two words\" and \"a \"\"q\"\"\""),
            (std::vector<std::string>{"say", "two words", "and", "a \"q\""}));
  EXPECT_EQ(SplitWords(" \t "), (std::vector<std::string>{}));
  EXPECT_EQ(JustifyLine("a b c", 3), "a   b  c");
}

TEST_F(JobFilesTest, FileGroupPrintsOneDocumentAcrossItsMembers) {
  MakePdf(folder_ / "two.pdf", {{kA4W, kA4H, 1, 0, 0}, {kA4W, kA4H, 0, 1, 0}});
  MakeImage(folder_ / "blue.png", {"blue"}, 50, 50, 72);
  MakeImage(folder_ / "pair.tif", {"yellow", "red"}, 300, 300, 50);
  WriteFile(folder_ / "notes.txt", "a short note");
  const std::string metadata = R"([{"file_name": "docs/two.pdf", "file_type": 5},
      {"file_name": "blue.png", "file_type": 0}, {"file_name": "pair.tif", "file_type": 8},
      {"file_name": "notes.txt", "file_type": 1}, {"file_name": "notes.txt", "file_type": 6}])";
  MakeZip(folder_ / "group.zip", {{"metadata.json", metadata},
                                  {"docs/two.pdf", ReadFile(folder_ / "two.pdf")},
                                  {"blue.png", ReadFile(folder_ / "blue.png")},
                                  {"pair.tif", ReadFile(folder_ / "pair.tif")},
                                  {"notes.txt", ReadFile(folder_ / "notes.txt")}});
  TJobFileGroupInfo range;
  range.Range = "2-4";
  const std::string out = Print(range, "group.zip");
  // PDF page 2, the image, the TIFF's first frame: one document of three pages.
  // Sampled beside the PDF pages' corner marker.
  EXPECT_EQ(PageColours(out, 70, 80), (std::vector<Rgb>{kLime, kBlue, kYellow}));

  // 2 + 1 + 2 + the text's page (the file_type 1 text is no image and left out).
  TJobFileGroupInfo all;
  all.Range = "6,1";
  EXPECT_EQ(PageColours(Print(all, "group.zip"), 70, 80).back(), kRed);
  EXPECT_EQ(ErrorOf([&] {
              TJobFileGroupInfo beyond;
              beyond.Range = "7";
              Print(beyond, "group.zip");
            }),
            "group.zip: Invalid Page Range");
  // The extracted members are gone with the group object.
  for (auto& entry : std::filesystem::directory_iterator(folder_.Path()))
    EXPECT_EQ(entry.path().filename().string().find("group_files"), std::string::npos);
}

TEST_F(JobFilesTest, FileGroupRefusesBadArchives) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> entries;
    std::string error;
  } cases[] = {
      {{{"a.txt", "x"}}, "Corrupted File range. Metadata file missing"},
      {{{"metadata.json", R"([{"file_name": "a.txt"}])"}},
       "Corrupted File range. Metadata corrupt"},
      {{{"metadata.json", R"([{"file_name": "../a.txt", "file_type": 6}])"}},
       "Corrupted File range. Metadata corrupt"},
      {{{"metadata.json", R"([{"file_name": "../a.txt", "file_type": 6}])"}, {"../a.txt", "x"}},
       "Corrupted File range. Unsafe entry ../a.txt"},
      {{{"metadata.json", R"([{"file_name": "/etc/passwd", "file_type": 6}])"}},
       "Corrupted File range. Metadata corrupt"},
      {{{"metadata.json", R"([{"file_name": "a.doc", "file_type": 2}])"}, {"a.doc", "x"}},
       "Invalid File Range. File %s/a.doc not supported"},
      {{{"metadata.json", R"([{"file_name": "gone.txt", "file_type": 6}])"}},
       "Corrupted file range. %s/gone.txt not found"},
  };
  for (const Case& c : cases) {
    MakeZip(folder_ / "bad.zip", c.entries);
    TJobFileGroupInfo info;
    std::string error = ErrorOf([&] { Print(info, "bad.zip"); });
    if (c.error.find("%s") != std::string::npos) {
      // The member path names the group's own extraction folder.
      EXPECT_EQ(error.rfind(c.error.substr(0, c.error.find("%s")), 0), 0u) << error;
      EXPECT_NE(error.find("bad_files_"), std::string::npos) << error;
      EXPECT_NE(error.find(c.error.substr(c.error.find("%s") + 2)), std::string::npos) << error;
    } else {
      EXPECT_EQ(error, c.error);
    }
  }
  for (auto& entry : std::filesystem::directory_iterator(folder_.Path()))
    EXPECT_EQ(entry.path().filename().string().find("bad_files"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(folder_.Path() + "/../a.txt"));
}

// A greyscale PNG whose header declares width x height pixels, with the image data of a few rows
// only: a reader that decodes before checking the size fails on the missing rows.
std::string PngDeclaring(uint32_t width, uint32_t height, int bitsPerPixel = 1) {
  auto be32 = [](uint32_t v) {
    return std::string{static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
  };
  auto chunk = [&](const std::string& type, const std::string& data) {
    std::string body = type + data;
    uint32_t crc = static_cast<uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(body.data()), static_cast<uInt>(body.size())));
    return be32(static_cast<uint32_t>(data.size())) + body + be32(crc);
  };
  // Greyscale.
  std::string header = be32(width) + be32(height) + static_cast<char>(bitsPerPixel) +
                       std::string("\x00\x00\x00\x00", 4);
  std::string rows(4 * (1 + (uint64_t{width} * bitsPerPixel + 7) / 8), '\0');
  std::string packed(compressBound(static_cast<uLong>(rows.size())), '\0');
  uLongf packedSize = static_cast<uLongf>(packed.size());
  compress(reinterpret_cast<Bytef*>(packed.data()), &packedSize,
           reinterpret_cast<const Bytef*>(rows.data()), static_cast<uLong>(rows.size()));
  packed.resize(packedSize);
  return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", packed) +
         chunk("IEND", "");
}

// The highest resident size of the program since it was started or since the last Reset, in
// bytes: what a frame decoded in full would add shows there even after it was freed.
class PeakResidentSize {
public:
  // False where the kernel cannot lower the mark.
  static bool Reset() {
    std::ofstream refs("/proc/self/clear_refs");
    refs << "5";
    refs.flush();
    return refs.good();
  }
  static int64_t Now() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmHWM:", 0) == 0)
        return std::stoll(line.substr(6)) * 1024;
    return -1;
  }
};

// Too many pixels, or pixels whose copies on their way to the page need more memory than one
// image may take (a 20000 x 20000 grey image is within the pixel count, and its file is 438 KB):
// refused from the header, before anything is decoded.
TEST_F(JobFilesTest, ImageDeclaringTooManyPixelsIsRefusedBeforeDecoding) {
  struct Case {
    std::string name, file, error;
  } cases[] = {
      {"huge.png", PngDeclaring(30000, 30000),
       "The page is too large to print: 30000 x 30000 pixels"},
      {"grey.png", PngDeclaring(20000, 20000, 8),
       "The page is too large to print: 20000 x 20000 pixels"},
  };
  ASSERT_TRUE(PeakResidentSize::Reset()) << "/proc/self/clear_refs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder_ / c.name, c.file);
    TJobFileImageInfo info;
    const std::string out = folder_ / (c.name + ".ps");
    PeakResidentSize::Reset();
    const int64_t before = PeakResidentSize::Now();
    EXPECT_EQ(ErrorOf([&] { PrintJobFile(info, folder_.Path(), c.name, out, kGroupDpi); }),
              c.error);
    EXPECT_LT(PeakResidentSize::Now() - before, 64 << 20) << "the image was decoded";
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

// Every format and every frame: the header's size is refused before the frame is decoded (a
// decoded 30000 x 30000 frame holds 900 MB at 8 bits a pixel).
TEST_F(JobFilesTest, FramesDeclaringTooManyPixelsAreRefusedBeforeTheirPixelsAreDecoded) {
  const std::string tooLarge = "The page is too large to print: 30000 x 30000 pixels";
  struct Case {
    std::string name, file;
    bool multiPage; // file_type 8, else 0
  } cases[] = {
      {"huge.gif", GifDeclaring({{30000, 30000}}), false},
      {"huge.tif", TiffDeclaring({{30000, 30000}}), true},
      {"second.tif", TiffDeclaring({{4, 4}, {30000, 30000}}), true},
      {"second.gif", GifDeclaring({{4, 4}, {30000, 30000}}), true},
  };
  ASSERT_TRUE(PeakResidentSize::Reset()) << "/proc/self/clear_refs";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(folder_ / c.name, c.file);
    TJobFileImageInfo image;
    TJobFileTIFInfo frames;
    TJobFileInfo& info = c.multiPage ? static_cast<TJobFileInfo&>(frames) : image;
    PeakResidentSize::Reset();
    const int64_t before = PeakResidentSize::Now();
    EXPECT_EQ(ErrorOf([&] {
                PrintJobFile(info, folder_.Path(), c.name, folder_ / (c.name + ".ps"), kGroupDpi);
              }),
              tooLarge);
    EXPECT_LT(PeakResidentSize::Now() - before, 64 << 20) << "the frame was decoded";
  }
  // The small first frame of a multi-page file still prints.
  TJobFileTIFInfo first;
  first.Range = "1";
  EXPECT_EQ(PageBoxes(Print(first, "second.tif")).size(), 1u);
}

TEST_F(JobFilesTest, TextWithStrayBytesPrintsAndAFontTooLargeIsRefused) {
  std::string text = Lines(100);
  // A Latin-1 letter, not UTF-8, in line 50.
  text.insert(text.find("Line number 50") + 4, "\xe9");
  WriteFile(folder_ / "latin1.txt", text);
  TJobFileTXTInfo stray;
  EXPECT_EQ(ErrorOf([&] { Print(stray, "latin1.txt"); }), "(no error)");
  const std::string ps = folder_ / ("out" + std::to_string(count_) + ".ps");
  EXPECT_GE(PageBoxes(ps).size(), 2u);

  WriteFile(folder_ / "three.txt", Lines(3));
  for (int32_t size : {2000, 100000}) {
    TJobFileTXTInfo huge;
    huge.FontSize = size;
    const std::string out = folder_ / "huge.ps";
    EXPECT_EQ(ErrorOf([&] { PrintJobFile(huge, folder_.Path(), "three.txt", out, kGroupDpi); }),
              "FileInfo invalid. The font is too large: not one line fits on the page")
        << size;
    EXPECT_FALSE(std::filesystem::exists(out));
  }
}

TEST_F(JobFilesTest, FileGroupWithoutMembersIsAnError) {
  MakeZip(folder_ / "empty.zip", {{"metadata.json", "[]"}});
  TJobFileGroupInfo info;
  const std::string out = folder_ / "empty.ps";
  EXPECT_EQ(ErrorOf([&] { PrintJobFile(info, folder_.Path(), "empty.zip", out, kGroupDpi); }),
            "empty.zip: The document has no pages");
  EXPECT_FALSE(std::filesystem::exists(out));
}

} // namespace
} // namespace pellion::test
