/*
 * Reads one GIF frame by building a small file in memory from the header bytes, that frame's bytes
 * and a trailer byte, then hands it to the image library as a GIF. The layout comes from
 * ReadGifLayout, called once in the constructor.
 */
#include "platform/image/GifFrames.h"

#include <algorithm>
#include <cstdint>

namespace pellion {

GifFrames::GifFrames(const std::string& path)
    : file_(path, std::ios::binary), layout_(ReadGifLayout(path)) {}

FreeImageBitmap GifFrames::Load(int index) {
  // Returns null for any index that is not a frame, or when the file could not be opened.
  if (index < 0 || index >= Count() || !file_.is_open())
    return nullptr;
  const GifLayout::Frame& frame = layout_.Frames[static_cast<size_t>(index)];
  // Clears the end-of-file and failure flags left by an earlier Load, so that seeking works again.
  file_.clear();
  file_.seekg(0, std::ios::end);
  const auto size = static_cast<uint64_t>(file_.tellg());
  // A frame recorded past the real end of a truncated file is cut at the file size.
  const uint64_t end = std::min(frame.End, size);
  // The size must fit the DWORD that OpenMemory takes.
  if (frame.Start > end || layout_.HeaderSize > size ||
      layout_.HeaderSize + (end - frame.Start) >= UINT32_MAX)
    return nullptr;
  // The extra byte holds the ';' trailer that closes the GIF.
  std::string bytes(layout_.HeaderSize + (end - frame.Start) + 1, '\0');
  file_.seekg(0);
  file_.read(bytes.data(), static_cast<std::streamsize>(layout_.HeaderSize));
  file_.seekg(static_cast<std::streamoff>(frame.Start));
  file_.read(bytes.data() + layout_.HeaderSize, static_cast<std::streamsize>(end - frame.Start));
  if (!file_)
    return nullptr;
  bytes.back() = ';';
  const FreeImageLibrary& fi = FreeImageLibrary::Get();
  FreeImageMemory memory(
      fi.OpenMemory(reinterpret_cast<BYTE*>(bytes.data()), static_cast<DWORD>(bytes.size())));
  if (!memory)
    return nullptr;
  return FreeImageBitmap(fi.LoadFromMemory(FIF_GIF, memory.get(), 0));
}

} // namespace pellion
