#pragma once
// A page's text message read two ways, for the tests and the fuzzer of the one-pass parser: by
// the agent's parser, and by nlohmann's parser in two steps (the envelope, then its "data"
// string as JSON text) under the same nesting limit, with the escapes of lone surrogates written
// as U+FFFD first (which the agent reads them as, and nlohmann refuses). The two must agree.

#include <string>
#include <string_view>

namespace pellion::test {

struct TPageMessageReading {
  bool Malformed = false;
  std::string Envelope; // without "data"
  std::string Data;
  bool DataMalformed = false;
  // nlohmann refuses a number beyond a double's range, which the agent keeps as its text: the
  // two-step reading is then no reference, and says so here.
  bool BeyondADouble = false;

  bool operator==(const TPageMessageReading&) const = default;
};

TPageMessageReading ReadInTwoSteps(std::string_view text);
TPageMessageReading ReadInOnePass(std::string_view text);

} // namespace pellion::test
