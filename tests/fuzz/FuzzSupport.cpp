#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace pellion::fuzz {

namespace {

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
  if (!mkdtemp(pattern.data()))
    std::abort();
  Folder() = pattern;
  setenv("TEMP", pattern.c_str(), 1);
  std::atexit(RemoveFolder);
}

void Require(bool holds, const char* property) {
  if (holds)
    return;
  std::fprintf(stderr, "property does not hold: %s\n", property);
  std::abort();
}

Json ParsePageJson(const uint8_t* data, size_t size) {
  return Json::parse(data, data + size, nullptr, false);
}

} // namespace pellion::fuzz
