// The dispatcher's one-pass parse of a page's text message against nlohmann's parser reading the
// same text in two steps (the envelope, then its "data" string as JSON text): the two must agree
// on whether the text is JSON, on the envelope, on the data and on whether the data text is JSON.
// Any difference aborts.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "server/MessageEnvelope.h"

namespace {

struct TReading {
  bool Malformed = false;
  std::string Envelope;
  std::string Data;
  bool DataMalformed = false;
};

TReading InTwoSteps(std::string_view text) {
  TReading reading;
  pellion::Json message;
  try {
    message = pellion::Json::parse(text);
  } catch (const pellion::Json::exception&) {
    reading.Malformed = true;
    return reading;
  }
  pellion::Json data = pellion::Json::object();
  if (message.is_object()) {
    auto member = message.find("data");
    if (member != message.end() && member->is_string()) {
      try {
        data = pellion::Json::parse(member->get_ref<const std::string&>());
      } catch (const pellion::Json::exception&) {
        reading.DataMalformed = true;
      }
    }
    message.erase("data");
  }
  reading.Envelope = message.dump();
  reading.Data = data.dump();
  return reading;
}

TReading InOnePass(std::string_view text) {
  TReading reading;
  try {
    pellion::TPageMessage message = pellion::ParsePageMessage(text);
    reading.Envelope = message.Envelope.dump();
    reading.Data = message.Data.dump();
    reading.DataMalformed = !message.DataError.empty();
  } catch (const pellion::EMalformedMessage&) {
    reading.Malformed = true;
  }
  return reading;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  TReading expected = InTwoSteps(text);
  TReading got = InOnePass(text);
  if (got.Malformed != expected.Malformed)
    std::abort();
  if (!got.Malformed && (got.Envelope != expected.Envelope || got.Data != expected.Data ||
                         got.DataMalformed != expected.DataMalformed))
    std::abort();
  return 0;
}
