// The dispatcher's one-pass parse of a page's text message against nlohmann's parser reading the
// same text in two steps (the envelope, then its "data" string as JSON text) under the same
// nesting limit: the two must agree on whether the text is JSON, on the envelope, on the data
// and on whether the data text is JSON. Any difference aborts. A text with a number beyond a
// double's range has no reference (nlohmann refuses it; the agent keeps the number's text, as
// the unit tests check).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "support/PageMessageReadings.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  pellion::test::TPageMessageReading reference = pellion::test::ReadInTwoSteps(text);
  if (!reference.BeyondADouble && !(pellion::test::ReadInOnePass(text) == reference))
    std::abort();
  return 0;
}
