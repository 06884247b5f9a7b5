// Paper names as a page sends them: the custom-size check, the parse and the unit conversions.
#include <cstddef>
#include <cstdint>
#include <string>

#include "printing/printers/CustomPaperSize.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string name(reinterpret_cast<const char*>(data), size);
  pellion::TCustomPaperSize::IsCustomPaper(name);
  try {
    pellion::TCustomPaperSize paper(name);
    for (auto units : {pellion::TCustomPaperSize::Millimetres,
                       pellion::TCustomPaperSize::Centimetres, pellion::TCustomPaperSize::Inches})
      paper.ConvertTo(units);
  } catch (const pellion::ECustomPaperSize&) {
  }
  return 0;
}
