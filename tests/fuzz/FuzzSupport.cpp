/*
 * Implements the shared fuzzer helpers: a private temporary folder made once per process and
 * removed at exit, one in-memory file rewritten for each input, image inputs whose first byte
 * picks the format, and lenient JSON parsing.
 */
#include "FuzzSupport.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pellion::fuzz {

namespace {

// Holds the private folder's path for the whole process; empty until UsePrivateTemp has made it.
std::string& Folder() {
  static std::string folder;
  return folder;
}

void RemoveFolder() {
  std::error_code error;
  std::filesystem::remove_all(Folder(), error); // does not follow symlinks
}

} // namespace

void UsePrivateTemp() {
  if (!Folder().empty())
    return;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/pellion-fuzz-XXXXXX";
  // mkdtemp replaces the XXXXXX in place, so pattern then holds the created folder's path.
  if (!mkdtemp(pattern.data()))
    std::abort();
  Folder() = pattern;
  setenv("TEMP", pattern.c_str(), 1);
  std::atexit(RemoveFolder);
}

std::string InMemoryFile(const uint8_t* data, size_t size) {
  // Made once; truncating before writing at offset 0 keeps a longer earlier input's tail from
  // remaining.
  static const int fd = memfd_create("fuzz-input", MFD_CLOEXEC);
  if (ftruncate(fd, 0) != 0 || pwrite(fd, data, size, 0) != static_cast<ssize_t>(size))
    return {};
  return "/proc/self/fd/" + std::to_string(fd);
}

ImageInput ImageHeaderInput(const uint8_t* data, size_t size) {
  constexpr FREE_IMAGE_FORMAT kFormats[] = {FIF_GIF,  FIF_SGI, FIF_DDS, FIF_WBMP, FIF_XBM,  FIF_IFF,
                                            FIF_PICT, FIF_J2K, FIF_JP2, FIF_MNG,  FIF_KOALA};
  if (size == 0)
    return {};
  // The first byte modulo the eleven formats picks one: a byte of 13 gives index 2, FIF_DDS.
  return {kFormats[data[0] % std::size(kFormats)], InMemoryFile(data + 1, size - 1)};
}

void Require(bool holds, const char* property) {
  if (holds)
    return;
  std::fprintf(stderr, "property does not hold: %s\n", property);
  std::abort();
}

Json ParsePageJson(const uint8_t* data, size_t size) {
  // With exceptions off, text that is not JSON yields a discarded value instead of throwing.
  return Json::parse(data, data + size, nullptr, false);
}

} // namespace pellion::fuzz
