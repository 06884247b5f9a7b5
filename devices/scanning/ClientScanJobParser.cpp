#include "devices/scanning/ClientScanJobParser.h"

#include <algorithm>
#include <optional>

namespace pellion {

namespace {

const Json* Find(const Json& data, const char* key) {
  if (!data.is_object())
    return nullptr;
  auto member = data.find(key);
  return member == data.end() ? nullptr : &*member;
}

// A number cut to an integer (a fraction is cut off), held at the bounds of a 64-bit integer:
// a number beyond them stays beyond every parameter's range instead of wrapping into it.
std::optional<int64_t> Integer(const Json& data, const char* key) {
  const Json* value = Find(data, key);
  if (!value || !value->is_number())
    return std::nullopt;
  if (value->is_number_unsigned()) {
    uint64_t number = value->get<uint64_t>();
    return number > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(number);
  }
  if (value->is_number_integer())
    return value->get<int64_t>();
  double number = value->get<double>();
  constexpr double kInt64Bound = 9223372036854775808.0; // 2^63, the first beyond int64_t
  if (number >= kInt64Bound)
    return INT64_MAX;
  if (number <= -kInt64Bound)
    return INT64_MIN;
  return static_cast<int64_t>(number);
}

// A 32-bit parameter: a number beyond its type is held at the type's bounds.
int32_t Number(const Json& data, const char* key, int32_t defaultValue) {
  std::optional<int64_t> number = Integer(data, key);
  if (!number)
    return defaultValue;
  return static_cast<int32_t>(std::clamp<int64_t>(*number, INT32_MIN, INT32_MAX));
}

// A parameter read from the number's low bits (the JPEG quality, the threshold).
int32_t LowBits(const Json& data, const char* key, int32_t defaultValue) {
  std::optional<int64_t> number = Integer(data, key);
  return number ? static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(*number)))
                : defaultValue;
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
    // A resolution below 1 dpi cannot be scanned at and has no page size; one beyond the 32 bits
    // of the parameter is no resolution either.
    std::optional<int64_t> resolution = Integer(data, "resolution");
    if (!resolution || *resolution <= 0 || *resolution > INT32_MAX)
      throw EScanJobParameters("Resolution is required");
    Resolution = static_cast<int32_t>(*resolution);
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
  JpgCompressionQuality = LowBits(data, "jpg_compression_quality", 100);
  Threshold = static_cast<uint8_t>(LowBits(data, "threshold", 128) & 0xFF);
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
