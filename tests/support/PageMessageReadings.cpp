#include "support/PageMessageReadings.h"

#include "server/MessageEnvelope.h"

namespace pellion::test {

namespace {

struct ETooDeep {};

// nlohmann's reading of one JSON text; throws ETooDeep past the agent's nesting limit.
Json ParseNested(std::string_view text) {
  return Json::parse(text, [](int depth, Json::parse_event_t event, Json&) {
    bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<size_t>(depth) >= kMaxMessageNesting)
      throw ETooDeep();
    return true;
  });
}

} // namespace

TPageMessageReading ReadInTwoSteps(std::string_view text) {
  TPageMessageReading reading;
  Json message;
  try {
    message = ParseNested(text);
  } catch (const Json::exception&) {
    reading.Malformed = true;
    return reading;
  } catch (const ETooDeep&) {
    reading.Malformed = true;
    return reading;
  }
  Json data = Json::object();
  if (message.is_object()) {
    auto member = message.find("data");
    if (member != message.end() && member->is_string()) {
      try {
        data = ParseNested(member->get_ref<const std::string&>());
      } catch (const Json::exception&) {
        reading.DataMalformed = true;
        data = Json::object();
      } catch (const ETooDeep&) {
        reading.DataMalformed = true;
        data = Json::object();
      }
    }
    message.erase("data");
  }
  reading.Envelope = message.dump();
  reading.Data = data.dump();
  return reading;
}

TPageMessageReading ReadInOnePass(std::string_view text) {
  TPageMessageReading reading;
  try {
    TPageMessage message = ParsePageMessage(text);
    reading.Envelope = message.Envelope.dump();
    reading.Data = message.Data.dump();
    reading.DataMalformed = !message.DataError.empty();
  } catch (const EMalformedMessage&) {
    reading.Malformed = true;
  }
  return reading;
}

} // namespace pellion::test
