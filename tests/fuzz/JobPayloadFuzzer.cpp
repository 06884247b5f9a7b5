// A binary print job's payload: the prefix, the job JSON, raw data or an archive with its files
// list, and the extraction of every file (never a download: no entry is read as a URL file).
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Stream.h"
#include "printing/jobs/LodexJobParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellion::fuzz::UsePrivateTemp();
  pellion::TMemoryStream payload(std::vector<uint8_t>(data, data + size));
  try {
    pellion::TLodexJobParser parser(payload);
    for (const auto& info : parser.Files) {
      try {
        parser.ExtractFile(info->FileName, -1);
      } catch (const std::exception&) {
        // one file refused, the next may still print
      }
    }
  } catch (const std::exception&) {
    // refused with an error reply
  }
  return 0;
}
