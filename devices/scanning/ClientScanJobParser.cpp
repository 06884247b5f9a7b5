/*
 * Reads a scan job's JSON into the parser's fields. A video job needs only its device name; a
 * scanner job needs a name and a resolution within 1..INT32_MAX. Both kinds then check the pixel
 * mode and output format against their enum ranges before reading the conversion settings. Any
 * failed check throws EScanJobParameters, so no half-filled object is left.
 */
#include "devices/scanning/ClientScanJobParser.h"

#include <optional>

#include "platform/JsonKeys.h"

namespace pellion {

namespace {

// A parameter read from the number's low bits (the JPEG quality, the threshold).
int32_t LowBits(const Json& data, const char* key, int32_t defaultValue) {
  std::optional<int64_t> number = ReadJsonInt64(data, key);
  // The 64-bit number is cut to its low 32 bits and read as signed: 4294967396 (2^32 + 100) gives
  // 100, and -1 stays -1.
  return number ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*number)))
                : defaultValue;
}

} // namespace

TClientScanJobParser::TClientScanJobParser(const Json& data) {
  UseVideoDevice = ReadJsonBool(data, "use_video_device", false);
  if (UseVideoDevice) {
    VideoDeviceName = ReadJsonString(data, "video_device_name");
    if (VideoDeviceName.empty())
      throw EScanJobParameters("Video device name is required");
    // A video job has no scanner settings.
    FeederCount = 0;
  } else {
    ScannerName = ReadJsonString(data, "scanner_name");
    if (ScannerName.empty())
      throw EScanJobParameters("Scanner name is required");
    // A resolution below 1 dpi cannot be scanned at and has no page size; one beyond the 32 bits
    // of the parameter is no resolution either.
    std::optional<int64_t> resolution = ReadJsonInt64(data, "resolution");
    if (!resolution || *resolution <= 0 || *resolution > INT32_MAX)
      throw EScanJobParameters("Resolution is required");
    Resolution = static_cast<int32_t>(*resolution);
    EnableDuplex = ReadJsonBool(data, "enable_duplex", false);
    EnableFeeder = ReadJsonBool(data, "enable_feeder", false);
    FeederCount = ReadJsonInt(data, "feeder_count", 1);
  }
  int32_t pixelMode = ReadJsonInt(data, "pixel_mode", pmColor);
  if (pixelMode < pmGrayscale || pixelMode > pmBlackAndWhite)
    throw EScanJobParameters("Invalid pixel mode");
  PixelColorMode = static_cast<TPixelMode>(pixelMode);
  int32_t format = ReadJsonInt(data, "output_image_format", ifJPG);
  if (format < ifJPG || format > ifPDF)
    throw EScanJobParameters("Invalid output image format");
  ImageFormat = static_cast<TImageFormat>(format);
  JpgCompressionQuality = LowBits(data, "jpg_compression_quality", 100);
  // Only the low 8 bits are kept, so a threshold of 300 becomes 44.
  Threshold = static_cast<uint8_t>(LowBits(data, "threshold", 128) & 0xFF);
  Dither = ReadJsonInt(data, "dither", 0);
  PdfTitle = ReadJsonString(data, "pdf_title");
  TiffCompression = ReadJsonInt(data, "tiff_compression", 0);
  PngCompression = ReadJsonInt(data, "png_compression", 0);
  RotAngle = StoredAngle(ReadJsonInt(data, "rot_angle", 0));
}

int32_t TClientScanJobParser::StoredAngle(int32_t pageAngle) {
  // A page angle of 90 is stored as 270, and 360 or more gives 0. An angle of 0 or a negative one
  // is kept as it is, which leaves the page unturned.
  if (pageAngle >= 360)
    return 0;
  if (pageAngle >= 1)
    return 360 - pageAngle;
  return pageAngle;
}

} // namespace pellion
