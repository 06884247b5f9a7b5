/*
 * Unit tests for TClientScanJobParser, which reads a scan job from a JSON object in its
 * constructor and throws EScanJobParameters with a message for the page when a required or
 * enumerated value is wrong. A helper builds the smallest accepted job, a named scanner at 100
 * dpi, and lets each test lay extra keys over it. The tests cover the defaults, the refusal texts,
 * values of the wrong JSON type, numbers past 32 bits, the stored rotation, and the video-device
 * path that skips the scanner settings.
 */
#include "devices/scanning/ClientScanJobParser.h"

#include <gtest/gtest.h>

using namespace pellion;

namespace {

// Keys in extra overwrite base keys of the same name, so a case can replace scanner_name or
// resolution as well as add keys. With no argument the result is the minimal job.
Json Job(Json extra = Json::object()) {
  Json data = {{"scanner_name", "test:0"}, {"resolution", 100}};
  for (auto& [key, value] : extra.items())
    data[key] = value;
  return data;
}

} // namespace

// FeederCount comes out as 1 here but as 0 in the video job below, so its default depends on which
// path the parser takes.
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

// Each case must throw, and reaching ADD_FAILURE means the constructor accepted it. An empty
// object reports the scanner name, so the name is checked before the resolution. A wrong JSON
// type, such as a number for the name or a string for the resolution, and a resolution of zero or
// below all give the same text as a missing key. The last two cases have no scanner name yet
// report the video device, so a video job never reaches the scanner checks.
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
      // Only EScanJobParameters is caught, so any other exception escapes and fails the test as an
      // error.
      EXPECT_STREQ(error.what(), c.error) << c.data.dump();
    }
  }
}

// Pixel mode 2 maps to pmBlackAndWhite and format 3 maps to ifPDF. A value of the wrong type is
// ignored rather than refused. Byte-sized values are masked, not clamped: 0x150 keeps its low byte
// 0x50, and 300 & 0xFF is 44. Dither keeps -1.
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

// A number beyond a parameter's 32 bits never wraps back into its range: it is out of range,
// or held at the bound of the type. Fractions are cut off.
TEST(ClientScanJobParser, NumbersBeyondThirtyTwoBitsStayOutOfRange) {
  // Each value would fall inside the valid range if it were cut to 32 bits, so its refusal shows
  // that no truncation happens. 4294967297 is 2^32 + 1, which would wrap to pixel mode 1.
  // 4294967346 is 2^32 + 50, a usable resolution after wrapping. 2147483648 is one past INT32_MAX.
  const std::pair<Json, const char*> refused[] = {
      {Job({{"pixel_mode", 4294967297ULL}}), "Invalid pixel mode"},
      {Job({{"pixel_mode", 1e30}}), "Invalid pixel mode"},
      {Job({{"pixel_mode", -4294967295LL}}), "Invalid pixel mode"},
      {Job({{"output_image_format", 4294967296ULL}}), "Invalid output image format"},
      {Job({{"resolution", 4294967346ULL}}), "Resolution is required"},
      {Job({{"resolution", 2147483648ULL}}), "Resolution is required"},
      {Job({{"resolution", 1e300}}), "Resolution is required"},
  };
  for (const auto& [data, error] : refused) {
    try {
      TClientScanJobParser job(data);
      ADD_FAILURE() << data.dump() << " was accepted";
    } catch (const EScanJobParameters& e) {
      EXPECT_STREQ(e.what(), error) << data.dump();
    }
  }
  // INT32_MAX itself is accepted, so the upper bound for the resolution is exactly the int32
  // range.
  EXPECT_EQ(TClientScanJobParser(Job({{"resolution", 2147483647}})).Resolution, INT32_MAX);

  // 4294967298.0 is 2^32 + 2, which would wrap to 2 but is clamped instead. -1e19 lies even below
  // the int64 range and still gives INT32_MIN.
  const std::pair<double, int32_t> counts[] = {{2.9, 2},
                                               {-1.5, -1},
                                               {4294967298.0, INT32_MAX},
                                               {9223372036854775808.0, INT32_MAX},
                                               {-1e19, INT32_MIN},
                                               {1e300, INT32_MAX}};
  for (auto [number, stored] : counts)
    EXPECT_EQ(TClientScanJobParser(Job({{"feeder_count", number}})).FeederCount, stored) << number;
  // An integer JSON value is clamped the same way as a double, although 2^32 + 1 would wrap to 1.
  EXPECT_EQ(TClientScanJobParser(Job({{"feeder_count", 4294967297ULL}})).FeederCount, INT32_MAX);
  // 2^32 + 90 degrees is no quarter turn.
  EXPECT_EQ(TClientScanJobParser(Job({{"rot_angle", 4294967386ULL}})).RotAngle, 0);
  // The JPEG quality and the threshold are the number's low 8 bits, whatever its size.
  TClientScanJobParser bits(
      Job({{"jpg_compression_quality", 4294967296ULL + 90}, {"threshold", 4294967296ULL + 7}}));
  // The low byte is taken from the full 64-bit number, so 2^32 + 90 keeps 90 and 2^32 + 7 keeps 7.
  EXPECT_EQ(bits.JpegQuality(), 90);
  EXPECT_EQ(bits.Threshold, 7);
}

// For angles of zero and above, the stored value matches (360 - angle % 360) % 360: 90 gives 270,
// 359 gives 1, and 360 or 720 give 0. A negative angle is stored as given.
TEST(ClientScanJobParser, StoresTheAngleCountedTheOtherWay) {
  const std::pair<int, int> angles[] = {{90, 270}, {1, 359}, {359, 1},  {360, 0},
                                        {720, 0},  {0, 0},   {-90, -90}};
  for (auto [page, stored] : angles)
    EXPECT_EQ(TClientScanJobParser(Job({{"rot_angle", page}})).RotAngle, stored) << page;
}

// With use_video_device set, the scanner name, resolution and feeder count stay empty or zero even
// when they are given. output_image_format still applies, and 1 maps to ifPNG.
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
