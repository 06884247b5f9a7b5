#include "support/PageMessageReadings.h"

#include "server/MessageEnvelope.h"

namespace pellion::test {

namespace {

struct ETooDeep {};

// The text with every escape of a surrogate that lacks its other half written as \ufffd, the
// character the agent reads it as (nlohmann refuses such a text). Backslashes stand only in
// strings, so escapes are found pair by pair without following the strings.
std::string LoneSurrogatesReplaced(std::string_view text) {
  auto hex4 = [&](size_t at, unsigned& value) {
    if (at + 4 > text.size())
      return false;
    value = 0;
    for (size_t i = at; i < at + 4; ++i) {
      char c = text[i];
      int digit = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                         : -1;
      if (digit < 0)
        return false;
      value = value << 4 | static_cast<unsigned>(digit);
    }
    return true;
  };
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    if (text[i] != '\\' || i + 1 >= text.size()) {
      out += text[i++];
      continue;
    }
    unsigned unit = 0;
    if (text[i + 1] != 'u' || !hex4(i + 2, unit) || unit < 0xD800 || unit > 0xDFFF) {
      out.append(text.substr(i, 2));
      i += 2;
      continue;
    }
    unsigned low = 0;
    if (unit <= 0xDBFF && text.substr(i + 6, 2) == "\\u" && hex4(i + 8, low) && low >= 0xDC00 &&
        low <= 0xDFFF) {
      out.append(text.substr(i, 12));
      i += 12;
      continue;
    }
    out += "\\ufffd";
    i += 6;
  }
  return out;
}

// nlohmann's reading of one JSON text; throws ETooDeep past the agent's nesting limit.
Json ParseNested(std::string_view text) {
  return Json::parse(LoneSurrogatesReplaced(text), [](int depth, Json::parse_event_t event, Json&) {
    bool opens =
        event == Json::parse_event_t::object_start || event == Json::parse_event_t::array_start;
    if (opens && static_cast<size_t>(depth) >= kMaxMessageNesting)
      throw ETooDeep();
    return true;
  });
}

// nlohmann's error for a number beyond a double's range.
bool IsNumberOverflow(const Json::exception& error) {
  return error.id == 406;
}

} // namespace

TPageMessageReading ReadInTwoSteps(std::string_view text) {
  TPageMessageReading reading;
  Json message;
  try {
    message = ParseNested(text);
  } catch (const Json::exception& error) {
    reading.BeyondADouble = IsNumberOverflow(error);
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
      } catch (const Json::exception& error) {
        reading.BeyondADouble = IsNumberOverflow(error);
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
