/*
 * Asks the FreeImage library, loaded at run time, whether the extension of a file name is an image
 * format it can read.
 */
#include "printing/ImageFormatProbe.h"

#include <dlfcn.h>

#include <mutex>

namespace pellion {

namespace {

// The two entry points of the library that the probe needs (FREE_IMAGE_FORMAT is an int enum).
using GetFIFFromFilenameFn = int (*)(const char*);
using FIFSupportsReadingFn = int (*)(int);

struct ImageLibrary {
  void* handle = nullptr;
  std::string loadError;
  GetFIFFromFilenameFn getFormat = nullptr;
  FIFSupportsReadingFn supportsReading = nullptr;
};

const ImageLibrary& Library() {
  static ImageLibrary library;
  static std::once_flag once;
  // Loading runs once per process; every later call sees the same result, a failure included, and
  // never retries.
  std::call_once(once, [] {
    for (const char* name : {"libfreeimage.so.3", "libfreeimage.so"}) {
      library.handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (library.handle)
        break;
      // Only the error of the last name tried is kept.
      library.loadError = dlerror();
    }
    if (!library.handle)
      return;
    library.getFormat = reinterpret_cast<GetFIFFromFilenameFn>(
        dlsym(library.handle, "FreeImage_GetFIFFromFilename"));
    library.supportsReading = reinterpret_cast<FIFSupportsReadingFn>(
        dlsym(library.handle, "FreeImage_FIFSupportsReading"));
    if (!library.getFormat || !library.supportsReading) {
      library.loadError = "The image library lacks the format functions";
      // Without both functions the library counts as not loaded, so every probe raises this text.
      library.handle = nullptr;
    }
  });
  return library;
}

} // namespace

bool IsReadableImageName(const std::string& fileName) {
  const ImageLibrary& library = Library();
  if (!library.handle)
    throw EImageLibrary(library.loadError);
  int format = library.getFormat(fileName.c_str());
  // A negative format means the name matched no format, which counts as not readable.
  return format >= 0 && library.supportsReading(format) != 0;
}

} // namespace pellion
