#pragma once
// The parameters of a "scan_job" request. A member that is missing or of another JSON type than
// its own gives the default; the checks raise EScanJobParameters with the page's texts.

#include <cstdint>
#include <string>

#include "platform/AgentException.h"
#include "platform/JsonWriter.h"

namespace pellion {

PELLION_EXCEPTION(EScanJobParameters, EAgent);

enum TPixelMode : int32_t { pmGrayscale = 0, pmColor = 1, pmBlackAndWhite = 2 };
enum TImageFormat : int32_t { ifJPG = 0, ifPNG = 1, ifTIFF = 2, ifPDF = 3 };

class TClientScanJobParser {
public:
  explicit TClientScanJobParser(const Json& data);

  TPixelMode PixelColorMode = pmColor;
  int32_t Resolution = 0;
  TImageFormat ImageFormat = ifJPG;
  std::string ScannerName;
  bool EnableDuplex = false;
  bool EnableFeeder = false;
  int32_t FeederCount = 1; // pages to read from the feeder; below 1: until it is empty
  int32_t JpgCompressionQuality = 100;
  uint8_t Threshold = 128;
  int32_t Dither = 0; // -1 none, 0 threshold, n >= 1 the library's dither algorithm n - 1
  std::string PdfTitle;
  std::string VideoDeviceName;
  bool UseVideoDevice = false;
  int32_t TiffCompression = 0;
  int32_t PngCompression = 0;
  // Degrees the page is turned by the conversions; only 1 or more turns it.
  int32_t RotAngle = 0;

  // The JPEG quality that the low 8 bits of JpgCompressionQuality give.
  int JpegQuality() const { return JpgCompressionQuality & 0xFF; }

  // The stored angle for the page's "rot_angle": the page counts the other way round.
  static int32_t StoredAngle(int32_t pageAngle);
};

} // namespace pellion
