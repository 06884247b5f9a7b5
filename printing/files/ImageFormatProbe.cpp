/*
 * Looks up the format from the name's extension alone, through the shared library instance, and
 * checks that the library can read it.
 */
#include "printing/files/ImageFormatProbe.h"

#include "platform/image/FreeImageLibrary.h"

namespace pellion {

bool IsReadableImageName(const std::string& fileName) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FREE_IMAGE_FORMAT format = fi.GetFIFFromFilename(fileName.c_str());
  return format != FIF_UNKNOWN && fi.FIFSupportsReading(format) != 0;
}

} // namespace pellion
