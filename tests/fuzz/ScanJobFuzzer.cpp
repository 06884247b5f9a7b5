// A page's "data" of a scan job, read as the handler reads it before it opens a scanner: the
// parameters, and the allow-list lookup of a video device's name. Only EScanJobParameters with
// one of its own texts may be raised; accepted parameters lie within their documented ranges.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "devices/scanning/ClientScanJobParser.h"
#include "server/SiteLists.h"

namespace {

using pellion::fuzz::Require;

bool IsParameterText(const char* text) {
  for (const char* known :
       {"Video device name is required", "Scanner name is required", "Resolution is required",
        "Invalid pixel mode", "Invalid output image format"})
    if (std::strcmp(text, known) == 0)
      return true;
  return false;
}

void CheckAccepted(const pellion::TClientScanJobParser& o) {
  Require(o.PixelColorMode >= pellion::pmGrayscale && o.PixelColorMode <= pellion::pmBlackAndWhite,
          "a pixel mode of 0..2");
  Require(o.ImageFormat >= pellion::ifJPG && o.ImageFormat <= pellion::ifPDF,
          "an image format of 0..3");
  Require(o.JpegQuality() >= 0 && o.JpegQuality() <= 255, "a JPEG quality of 0..255");
  // Turned only by 1..359 degrees; the stored angle of a page angle in 1..359 gives it back.
  Require(o.RotAngle < 360, "a stored angle below 360");
  if (o.RotAngle >= 1)
    Require(pellion::TClientScanJobParser::StoredAngle(o.RotAngle) >= 1,
            "a turning angle stays one");
  if (o.UseVideoDevice) {
    Require(!o.VideoDeviceName.empty(), "video: a device name");
    Require(o.ScannerName.empty() && o.Resolution == 0 && o.FeederCount == 0 && !o.EnableFeeder &&
                !o.EnableDuplex,
            "video: no scanner settings");
    pellion::SiteCandidates(o.VideoDeviceName);
  } else {
    Require(!o.ScannerName.empty(), "scanner: a name");
    Require(o.Resolution >= 1, "scanner: a resolution of 1 dpi or more");
    Require(o.VideoDeviceName.empty(), "scanner: no video device");
  }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellion::Json request = pellion::fuzz::ParsePageJson(data, size);
  if (request.is_discarded())
    return 0;
  try {
    CheckAccepted(pellion::TClientScanJobParser(request));
  } catch (const pellion::EScanJobParameters& error) {
    Require(IsParameterText(error.what()), "a parameter error has its own text");
  }
  return 0;
}
