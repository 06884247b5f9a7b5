#pragma once
// The image library, loaded at run time ("libfreeimage.so.3", then "libfreeimage.so"): only its
// header is used at build time, so the agent starts, and everything but images works, on a
// machine without it. Get() loads it once per process; every later call of a missing library
// raises the loader's message again.
//
// The entry points are plain function pointers named after the library's functions without
// their "FreeImage_" prefix; the header's default arguments do not pass through pointers, so
// callers give every argument.

#include <FreeImage.h>

#include <cstddef>
#include <memory>
#include <string>

#include "platform/AgentException.h"

namespace pellion {

PELLION_EXCEPTION(EImageLibrary, EAgent);

#define PELLION_FREEIMAGE_FUNCTIONS(X)                                                             \
  X(GetVersion)                                                                                    \
  X(SetOutputMessage)                                                                              \
  X(GetFileType)                                                                                   \
  X(GetFileTypeFromMemory)                                                                         \
  X(GetFIFFromFilename)                                                                            \
  X(FIFSupportsReading)                                                                            \
  X(FIFSupportsNoPixels)                                                                           \
  X(FIFSupportsWriting)                                                                            \
  X(FIFSupportsExportBPP)                                                                          \
  X(FIFSupportsExportType)                                                                         \
  X(Load)                                                                                          \
  X(LoadFromHandle)                                                                                \
  X(Save)                                                                                          \
  X(Unload)                                                                                        \
  X(Clone)                                                                                         \
  X(Allocate)                                                                                      \
  X(CreateView)                                                                                    \
  X(OpenMemory)                                                                                    \
  X(CloseMemory)                                                                                   \
  X(AcquireMemory)                                                                                 \
  X(LoadFromMemory)                                                                                \
  X(SaveToMemory)                                                                                  \
  X(OpenMultiBitmap)                                                                               \
  X(LoadMultiBitmapFromMemory)                                                                     \
  X(CloseMultiBitmap)                                                                              \
  X(SaveMultiBitmapToMemory)                                                                       \
  X(GetPageCount)                                                                                  \
  X(LockPage)                                                                                      \
  X(UnlockPage)                                                                                    \
  X(AppendPage)                                                                                    \
  X(GetImageType)                                                                                  \
  X(GetColorType)                                                                                  \
  X(GetWidth)                                                                                      \
  X(GetHeight)                                                                                     \
  X(GetBPP)                                                                                        \
  X(GetPitch)                                                                                      \
  X(GetBits)                                                                                       \
  X(GetScanLine)                                                                                   \
  X(GetPalette)                                                                                    \
  X(GetColorsUsed)                                                                                 \
  X(IsTransparent)                                                                                 \
  X(GetTransparencyTable)                                                                          \
  X(GetTransparencyCount)                                                                          \
  X(GetDotsPerMeterX)                                                                              \
  X(GetDotsPerMeterY)                                                                              \
  X(SetDotsPerMeterX)                                                                              \
  X(SetDotsPerMeterY)                                                                              \
  X(ConvertTo8Bits)                                                                                \
  X(ConvertToGreyscale)                                                                            \
  X(ConvertTo24Bits)                                                                               \
  X(ConvertTo32Bits)                                                                               \
  X(ConvertToRGBAF)                                                                                \
  X(Threshold)                                                                                     \
  X(Dither)                                                                                        \
  X(Rescale)                                                                                       \
  X(Rotate)                                                                                        \
  X(FlipHorizontal)                                                                                \
  X(FlipVertical)

struct FreeImageLibrary {
#define PELLION_FREEIMAGE_POINTER(name) decltype(&::FreeImage_##name) name = nullptr;
  PELLION_FREEIMAGE_FUNCTIONS(PELLION_FREEIMAGE_POINTER)
#undef PELLION_FREEIMAGE_POINTER

  // The loaded library; raises EImageLibrary with the loader's message when it is missing or
  // lacks one of the functions above.
  static const FreeImageLibrary& Get();

  // The last message the library reported on this thread (a codec's reason for a failed load or
  // save), emptied by reading it.
  static std::string TakeMessage();
};

struct FreeImageBitmapDeleter {
  void operator()(FIBITMAP* bitmap) const;
};
struct FreeImageMemoryDeleter {
  void operator()(FIMEMORY* memory) const;
};
// Closes without saving again: a multi-page file is written by the library as pages are added.
struct FreeImageMultiBitmapDeleter {
  void operator()(FIMULTIBITMAP* bitmap) const;
};
using FreeImageBitmap = std::unique_ptr<FIBITMAP, FreeImageBitmapDeleter>;
using FreeImageMemory = std::unique_ptr<FIMEMORY, FreeImageMemoryDeleter>;
using FreeImageMultiBitmap = std::unique_ptr<FIMULTIBITMAP, FreeImageMultiBitmapDeleter>;

// The image held by these bytes, or null when its format is unknown or cannot be read (the
// bytes may be released afterwards).
FreeImageBitmap LoadImageFromBytes(const void* data, size_t size, int flags = 0);
// The file of `format` that the library writes for the image; empty when it cannot.
std::string SaveImageToBytes(FREE_IMAGE_FORMAT format, FIBITMAP* image, int flags = 0);
// The bytes written into a memory stream of the library.
std::string MemoryBytes(FIMEMORY* memory);
// Resolution in dots per inch as the image records it (0 when it records none).
double DotsPerInchOf(unsigned dotsPerMeter);
double DotsPerInchX(FIBITMAP* image);
double DotsPerInchY(FIBITMAP* image);

} // namespace pellion
