#include "devices/scanning/ClientScanJobParser.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

Json Job(Json extra = Json::object()) {
  Json data = {{"scanner_name", "test:0"}, {"resolution", 100}};
  for (auto& [key, value] : extra.items())
    data[key] = value;
  return data;
}

} // namespace

TEST(ClientScanJobParser, DefaultsOfAJobWithOnlyItsScanner) {
  TClientScanJobParser job(Job());
  EXPECT_EQ(job.ScannerName, "test:0");
  EXPECT_EQ(job.Resolution, 100);
  EXPECT_EQ(job.PixelColorMode, pmColor);
  EXPECT_EQ(job.ImageFormat, ifJPG);
  EXPECT_FALSE(job.EnableDuplex);
  EXPECT_FALSE(job.EnableFeeder);
  EXPECT_EQ(job.FeederCount, 1);
  EXPECT_EQ(job.JpegQuality(), 100);
  EXPECT_EQ(job.Threshold, 128);
  EXPECT_EQ(job.Dither, 0);
  EXPECT_EQ(job.RotAngle, 0);
  EXPECT_FALSE(job.UseVideoDevice);
}

TEST(ClientScanJobParser, RefusesWithThePagesTexts) {
  struct Case {
    Json data;
    const char* error;
  } cases[] = {
      {Json::object(), "Scanner name is required"},
      {{{"scanner_name", 5}, {"resolution", 100}}, "Scanner name is required"},
      {{{"scanner_name", "test:0"}}, "Resolution is required"},
      {{{"scanner_name", "test:0"}, {"resolution", "300"}}, "Resolution is required"},
      {{{"scanner_name", "test:0"}, {"resolution", 0}}, "Resolution is required"},
      {{{"scanner_name", "test:0"}, {"resolution", -300}}, "Resolution is required"},
      {Job({{"pixel_mode", 3}}), "Invalid pixel mode"},
      {Job({{"pixel_mode", -1}}), "Invalid pixel mode"},
      {Job({{"output_image_format", -1}}), "Invalid output image format"},
      {Job({{"output_image_format", 4}}), "Invalid output image format"},
      {{{"use_video_device", true}}, "Video device name is required"},
      {{{"use_video_device", true}, {"video_device_name", ""}}, "Video device name is required"},
  };
  for (const Case& c : cases) {
    try {
      TClientScanJobParser job(c.data);
      ADD_FAILURE() << c.data.dump() << " was accepted";
    } catch (const EScanJobParameters& error) {
      EXPECT_STREQ(error.what(), c.error) << c.data.dump();
    }
  }
}

TEST(ClientScanJobParser, ReadsEveryMemberOfItsOwnTypeOnly) {
  TClientScanJobParser job(Job({{"pixel_mode", 2},
                                {"output_image_format", 3},
                                {"enable_duplex", true},
                                {"enable_feeder", "yes"},
                                {"feeder_count", 3},
                                {"jpg_compression_quality", 0x150},
                                {"threshold", 300},
                                {"dither", -1},
                                {"pdf_title", "Report"},
                                {"tiff_compression", 0x800},
                                {"png_compression", 9}}));
  EXPECT_EQ(job.PixelColorMode, pmBlackAndWhite);
  EXPECT_EQ(job.ImageFormat, ifPDF);
  EXPECT_TRUE(job.EnableDuplex);
  EXPECT_FALSE(job.EnableFeeder); // a string is no boolean
  EXPECT_EQ(job.FeederCount, 3);
  EXPECT_EQ(job.JpegQuality(), 0x50);
  EXPECT_EQ(job.Threshold, 300 & 0xFF);
  EXPECT_EQ(job.Dither, -1);
  EXPECT_EQ(job.PdfTitle, "Report");
  EXPECT_EQ(job.TiffCompression, 0x800);
  EXPECT_EQ(job.PngCompression, 9);
}

// Fractions are cut off and keep their low 32 bits; a number no 64-bit integer holds (2^63 is
// the first) counts as missing instead of being converted.
TEST(ClientScanJobParser, ANumberBeyondEveryIntegerCountsAsMissing) {
  const std::pair<double, int32_t> counts[] = {
      {2.9, 2}, {-1.5, -1}, {4294967298.0, 2}, {9223372036854775808.0, 1}, {-1e19, 1}, {1e300, 1}};
  for (auto [number, stored] : counts)
    EXPECT_EQ(TClientScanJobParser(Job({{"feeder_count", number}})).FeederCount, stored) << number;
}

TEST(ClientScanJobParser, StoresTheAngleCountedTheOtherWay) {
  const std::pair<int, int> angles[] = {{90, 270}, {1, 359}, {359, 1},  {360, 0},
                                        {720, 0},  {0, 0},   {-90, -90}};
  for (auto [page, stored] : angles)
    EXPECT_EQ(TClientScanJobParser(Job({{"rot_angle", page}})).RotAngle, stored) << page;
}

TEST(ClientScanJobParser, AVideoJobReadsNoScannerSettings) {
  TClientScanJobParser job({{"use_video_device", true},
                            {"video_device_name", "cam"},
                            {"scanner_name", "test:0"},
                            {"resolution", 300},
                            {"output_image_format", 1}});
  EXPECT_TRUE(job.UseVideoDevice);
  EXPECT_EQ(job.VideoDeviceName, "cam");
  EXPECT_EQ(job.ScannerName, "");
  EXPECT_EQ(job.Resolution, 0);
  EXPECT_EQ(job.FeederCount, 0);
  EXPECT_EQ(job.ImageFormat, ifPNG);
}
