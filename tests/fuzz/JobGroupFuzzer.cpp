// A binary print-job group: the header, the index of byte ranges and each job parsed from its
// window.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "FuzzSupport.h"
#include "platform/Stream.h"
#include "printing/jobs/LodexJobGroupParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  pellion::fuzz::UsePrivateTemp();
  pellion::TMemoryStream payload(std::vector<uint8_t>(data, data + size));
  try {
    pellion::TLodexJobGroupParser parser(payload);
    for (uint32_t i = 0; i < parser.Count && i < 64; ++i) {
      try {
        parser.GetJob(static_cast<int32_t>(i));
      } catch (const std::exception&) {
        // that job is refused
      }
    }
  } catch (const std::exception&) {
    // refused with an error reply
  }
  return 0;
}
