// A page's page range against a page count (the first byte): validation, and the page lists of
// a valid range in every order and duplex pass.
#include <cstddef>
#include <cstdint>
#include <string>

#include "printing/files/FileBase.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0)
    return 0;
  int32_t pageCount = data[0];
  std::string range(reinterpret_cast<const char*>(data + 1), size - 1);
  if (!pellion::TFileBase::ValidatePageRange(range, pageCount))
    return 0;
  for (bool duplex : {false, true})
    for (bool reverse : {false, true})
      for (int pass : {0, 1})
        pellion::TFileBase::BuildPageList(range, duplex, reverse, pass);
  return 0;
}
