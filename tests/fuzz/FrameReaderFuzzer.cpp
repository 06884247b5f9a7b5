// Raw bytes from a client as the server's frame reader gets them, in pieces whose sizes come
// from the first byte.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/net/FrameReader.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  size_t piece = data[0] == 0 ? size : data[0];
  std::vector<uint8_t> stream(data + 1, data + size); // Feed unmasks in place

  pellion::FrameReader reader;
  size_t binaryBytes = 0;
  reader.OnText = [](std::string) {};
  reader.OnBinaryPiece = [&](const uint8_t*, size_t count, bool, uint64_t) {
    binaryBytes += count;
  };
  reader.OnPing = [](const uint8_t*, size_t) {};
  reader.OnClose = [](uint16_t, const std::string&) {};
  for (size_t at = 0; at < stream.size() && !reader.Done(); at += piece)
    reader.Feed(stream.data() + at, std::min(piece, stream.size() - at));
  return 0;
}
