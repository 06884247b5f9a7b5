#include "devices/scanning/ClientScanJobParser.h"

namespace pellion {

namespace {

const Json* Find(const Json& data, const char* key) {
  if (!data.is_object())
    return nullptr;
  auto member = data.find(key);
  return member == data.end() ? nullptr : &*member;
}

// A number's low 32 bits (a fraction is cut off; a number out of any integer range counts as
// missing).
int32_t Number(const Json& data, const char* key, int32_t defaultValue) {
  const Json* value = Find(data, key);
  if (!value || !value->is_number())
    return defaultValue;
  if (value->is_number_unsigned())
    return static_cast<int32_t>(static_cast<uint32_t>(value->get<uint64_t>()));
  if (value->is_number_integer())
    return static_cast<int32_t>(static_cast<uint32_t>(value->get<int64_t>()));
  // 2^63 itself is beyond int64_t: the bound is exclusive (this also rules out NaN and infinity).
  double number = value->get<double>();
  constexpr double kInt64Bound = 9223372036854775808.0;
  if (!(number > -kInt64Bound && number < kInt64Bound))
    return defaultValue;
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(number)));
}

bool Boolean(const Json& data, const char* key, bool defaultValue) {
  const Json* value = Find(data, key);
  return value && value->is_boolean() ? value->get<bool>() : defaultValue;
}

std::string Text(const Json& data, const char* key) {
  const Json* value = Find(data, key);
  return value && value->is_string() ? value->get<std::string>() : std::string();
}

} // namespace

TClientScanJobParser::TClientScanJobParser(const Json& data) {
  UseVideoDevice = Boolean(data, "use_video_device", false);
  if (UseVideoDevice) {
    VideoDeviceName = Text(data, "video_device_name");
    if (VideoDeviceName.empty())
      throw EScanJobParameters("Video device name is required");
    // A video job has no scanner settings.
    FeederCount = 0;
  } else {
    ScannerName = Text(data, "scanner_name");
    if (ScannerName.empty())
      throw EScanJobParameters("Scanner name is required");
    Resolution = Number(data, "resolution", 0);
    // A resolution below 1 dpi cannot be scanned at and has no page size.
    if (Resolution <= 0)
      throw EScanJobParameters("Resolution is required");
    EnableDuplex = Boolean(data, "enable_duplex", false);
    EnableFeeder = Boolean(data, "enable_feeder", false);
    FeederCount = Number(data, "feeder_count", 1);
  }
  int32_t pixelMode = Number(data, "pixel_mode", pmColor);
  if (pixelMode < pmGrayscale || pixelMode > pmBlackAndWhite)
    throw EScanJobParameters("Invalid pixel mode");
  PixelColorMode = static_cast<TPixelMode>(pixelMode);
  int32_t format = Number(data, "output_image_format", ifJPG);
  if (format < ifJPG || format > ifPDF)
    throw EScanJobParameters("Invalid output image format");
  ImageFormat = static_cast<TImageFormat>(format);
  JpgCompressionQuality = Number(data, "jpg_compression_quality", 100);
  Threshold = static_cast<uint8_t>(Number(data, "threshold", 128) & 0xFF);
  Dither = Number(data, "dither", 0);
  PdfTitle = Text(data, "pdf_title");
  TiffCompression = Number(data, "tiff_compression", 0);
  PngCompression = Number(data, "png_compression", 0);
  RotAngle = StoredAngle(Number(data, "rot_angle", 0));
}

int32_t TClientScanJobParser::StoredAngle(int32_t pageAngle) {
  if (pageAngle >= 360)
    return 0;
  if (pageAngle >= 1)
    return 360 - pageAngle;
  return pageAngle;
}

} // namespace pellion
