// The header readers of the formats whose library reader cannot stop at the header (the first
// byte picks the format, the rest is the file), and the GIF block walk: each reads within the
// file, allocates within the fuzzer's malloc limit, and the GIF frames it lists lie within the
// file, in order.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/image/ImageHeader.h"

namespace {

constexpr FREE_IMAGE_FORMAT kFormats[] = {FIF_GIF,  FIF_SGI, FIF_DDS, FIF_WBMP, FIF_XBM,  FIF_IFF,
                                          FIF_PICT, FIF_J2K, FIF_JP2, FIF_MNG,  FIF_KOALA};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  const FREE_IMAGE_FORMAT format = kFormats[data[0] % std::size(kFormats)];
  static const int fd = memfd_create("image-header", MFD_CLOEXEC);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data + 1, size - 1, 0) != static_cast<ssize_t>(size - 1))
    return 0;
  const std::string path = "/proc/self/fd/" + std::to_string(fd);
  pellion::ReadDeclaredFrameSizes(format, path);
  const pellion::GifLayout layout = pellion::ReadGifLayout(path);
  uint64_t end = layout.HeaderSize;
  for (const pellion::GifLayout::Frame& frame : layout.Frames) {
    pellion::fuzz::Require(frame.Start == end, "a GIF frame starts where the one before ends");
    pellion::fuzz::Require(frame.End == UINT64_MAX ||
                               (frame.Start < frame.End && frame.End <= size),
                           "a GIF frame lies within the file");
    end = frame.End;
  }
  return 0;
}
