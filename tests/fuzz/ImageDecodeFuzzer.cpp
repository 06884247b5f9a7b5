// The image library's decoding of what the agent's own header check accepts, for the formats
// whose header we read (the first byte picks the format, the rest is the file): accepted
// against a small cap of the fuzzer's own, a file the library then decodes past the fuzzer's
// malloc limit is a header reading that under-counts what its decode takes. The library's own
// crashes and endless loops are the decoding helper's to hold: the options file has the fuzzer
// pass over them and fail on running out of memory only.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "FuzzSupport.h"
#include "platform/image/FreeImageLibrary.h"
#include "platform/image/ImageHeader.h"

namespace {

// Decoded pixels accepted: a quarter of the malloc limit in the options file, so that the
// library's own copies and tables fit beside them.
constexpr uint64_t kAcceptedBytes = 16 << 20;

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto [format, path] = pellion::fuzz::ImageHeaderInput(data, size);
  if (path.empty())
    return 0;
  const pellion::FreeImageLibrary& fi = pellion::FreeImageLibrary::Get();
  // The agent takes the library's reading of the signature, else the file's extension (here:
  // the format picked).
  const FREE_IMAGE_FORMAT signature = fi.GetFileType(path.c_str(), 0);
  if (signature != FIF_UNKNOWN && signature != format)
    return 0;
  const std::vector<pellion::DeclaredSize> sizes = pellion::ReadDeclaredFrameSizes(format, path);
  if (sizes.empty())
    return 0;
  for (const pellion::DeclaredSize& declared : sizes) {
    if (declared.Width < 0 || declared.Height < 0) // refused as the agent refuses them
      return 0;
    const auto bytes = static_cast<unsigned __int128>(declared.Width) *
                       static_cast<uint64_t>(declared.Height) *
                       pellion::DecodedBitsPerPixel(format) / 8;
    if (bytes > kAcceptedBytes)
      return 0;
  }
  pellion::FreeImageBitmap image(fi.Load(format, path.c_str(), 0));
  return 0;
}
