#include "platform/image/FreeImageLibrary.h"

#include <dlfcn.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

namespace pellion {

namespace {

thread_local std::string lastMessage;

void KeepMessage(FREE_IMAGE_FORMAT, const char* message) {
  lastMessage = message ? message : "";
}

// The TIFF codec under the library writes its messages to standard error unless told otherwise:
// dozens a frame (one for every metadata tag the library asks for and the file lacks), which
// cost a frame of a few pixels several times what reading it costs. Its errors become the
// library's message; its warnings say nothing a page could use.
using TiffMessageHandler = void (*)(const char* module, const char* format, va_list arguments);
using SetTiffMessageHandler = TiffMessageHandler (*)(TiffMessageHandler);

void KeepTiffError(const char* module, const char* format, va_list arguments) {
  // Those for the metadata tags the codec has no definition of (about sixty a frame) are never
  // why a frame fails, and formatting them cost a small frame more than its pixels.
  if (module && std::strcmp(module, "TIFFFieldWithTag") == 0)
    return;
  char text[512];
  std::vsnprintf(text, sizeof text, format, arguments);
  lastMessage = text;
}

void DropTiffWarning(const char*, const char*, va_list) {}

void QuietTiffCodec(void* library) {
  auto errors = reinterpret_cast<SetTiffMessageHandler>(dlsym(library, "TIFFSetErrorHandler"));
  auto warnings = reinterpret_cast<SetTiffMessageHandler>(dlsym(library, "TIFFSetWarningHandler"));
  if (errors)
    errors(KeepTiffError);
  if (warnings)
    warnings(DropTiffWarning);
}

struct LoadedLibrary {
  FreeImageLibrary functions;
  std::string loadError;
  bool loaded = false;
};

const LoadedLibrary& Loaded() {
  static LoadedLibrary library;
  static std::once_flag once;
  std::call_once(once, [] {
    void* handle = nullptr;
    std::string errors;
    for (const char* name : {"libfreeimage.so.3", "libfreeimage.so"}) {
      handle = dlopen(name, RTLD_NOW | RTLD_LOCAL);
      if (handle)
        break;
      const char* error = dlerror();
      errors += (errors.empty() ? "" : "; ") + std::string(error ? error : name);
    }
    if (!handle) {
      library.loadError = "The image library could not be loaded: " + errors;
      return;
    }
    FreeImageLibrary& f = library.functions;
#define PELLION_FREEIMAGE_RESOLVE(name)                                                            \
  f.name = reinterpret_cast<decltype(f.name)>(dlsym(handle, "FreeImage_" #name));                  \
  if (!f.name) {                                                                                   \
    library.loadError = "The image library lacks the function FreeImage_" #name;                   \
    return;                                                                                        \
  }
    PELLION_FREEIMAGE_FUNCTIONS(PELLION_FREEIMAGE_RESOLVE)
#undef PELLION_FREEIMAGE_RESOLVE
    f.SetOutputMessage(KeepMessage);
    QuietTiffCodec(handle);
    library.loaded = true;
  });
  return library;
}

} // namespace

const FreeImageLibrary& FreeImageLibrary::Get() {
  const LoadedLibrary& library = Loaded();
  if (!library.loaded)
    throw EImageLibrary(library.loadError);
  return library.functions;
}

std::string FreeImageLibrary::TakeMessage() {
  return std::exchange(lastMessage, std::string());
}

void FreeImageBitmapDeleter::operator()(FIBITMAP* bitmap) const {
  FreeImageLibrary::Get().Unload(bitmap);
}

void FreeImageMemoryDeleter::operator()(FIMEMORY* memory) const {
  FreeImageLibrary::Get().CloseMemory(memory);
}

void FreeImageMultiBitmapDeleter::operator()(FIMULTIBITMAP* bitmap) const {
  FreeImageLibrary::Get().CloseMultiBitmap(bitmap, 0);
}

FreeImageBitmap LoadImageFromBytes(const void* data, size_t size, int flags) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  if (size == 0 || size > UINT32_MAX)
    return nullptr;
  // The library reads the bytes in place and never writes them.
  FreeImageMemory memory(
      fi.OpenMemory(static_cast<BYTE*>(const_cast<void*>(data)), static_cast<DWORD>(size)));
  if (!memory)
    return nullptr;
  FREE_IMAGE_FORMAT format = fi.GetFileTypeFromMemory(memory.get(), 0);
  if (format == FIF_UNKNOWN || !fi.FIFSupportsReading(format))
    return nullptr;
  return FreeImageBitmap(fi.LoadFromMemory(format, memory.get(), flags));
}

std::string MemoryBytes(FIMEMORY* memory) {
  BYTE* data = nullptr;
  DWORD size = 0;
  if (!FreeImageLibrary::Get().AcquireMemory(memory, &data, &size) || !data)
    return {};
  return std::string(reinterpret_cast<const char*>(data), size);
}

std::string SaveImageToBytes(FREE_IMAGE_FORMAT format, FIBITMAP* image, int flags) {
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageMemory memory(fi.OpenMemory(nullptr, 0));
  if (!memory || !fi.SaveToMemory(format, image, memory.get(), flags))
    return {};
  return MemoryBytes(memory.get());
}

namespace {
constexpr double kMetersPerInch = 0.0254;
}

double DotsPerInchOf(unsigned dotsPerMeter) {
  return dotsPerMeter * kMetersPerInch;
}

double DotsPerInchX(FIBITMAP* image) {
  return DotsPerInchOf(FreeImageLibrary::Get().GetDotsPerMeterX(image));
}

double DotsPerInchY(FIBITMAP* image) {
  return DotsPerInchOf(FreeImageLibrary::Get().GetDotsPerMeterY(image));
}

} // namespace pellion
