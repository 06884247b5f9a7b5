// The files list of a print job ("metadata.json" of an archive) as text: every FileInfo kind the
// factory builds from it.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "printing/files/JobFileInfo.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  try {
    auto list = pellion::TJobFileInfoFactory::CreateListFromText(text);
    for (const auto& info : list) {
      info->FilePath();
      pellion::TJobFileInfoFactory::IsOfficeDocumentExtension(info->FileName);
    }
  } catch (const std::exception&) {
    // refused with an error reply
  }
  return 0;
}
