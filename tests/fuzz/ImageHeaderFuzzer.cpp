// The header readers of the formats whose library reader cannot stop at the header (the first
// byte picks the format, the rest is the file), and the GIF block walk: each reads within the
// file, allocates within the fuzzer's malloc limit, and the GIF frames it lists lie within the
// file, in order.
#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "platform/image/ImageHeader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [format, path] = pellion::fuzz::ImageHeaderInput(data, size);
  if (path.empty())
    return 0;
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
