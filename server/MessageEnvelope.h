#pragma once
// A page's text message taken apart in one pass: the envelope and, inside it, the JSON text that
// its "data" string holds, decoded and parsed as the outer text is read. A device link's payload
// is therefore read and copied once, not once for the envelope and again for the data text.
// Accepts and yields exactly what nlohmann's parser does for the two texts (numbers, escapes,
// UTF-8, a byte order mark, duplicate members: the last one wins at the first one's place), up to
// a nesting depth, with one difference: the escape of a surrogate without its other half, which
// the JSON grammar allows, is read as U+FFFD where nlohmann refuses the text. No I/O.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/AgentException.h"
#include "platform/InputLimits.h"
#include "platform/JsonWriter.h"

namespace pellion {

// A message that is not JSON at all: the connection is closed.
PELLION_EXCEPTION(EMalformedMessage, EAgent);

struct TPageMessage {
  // The message without its "data" members (any JSON value; an object for a request).
  Json Envelope;
  // The last "data" member parsed as JSON text; {} when there is none or it is no string.
  Json Data = Json::object();
  // Why that "data" text is no JSON; empty when it is.
  std::string DataError;
  // The last "id" member's text when it is a number without fraction or exponent, as the page
  // wrote it (also beyond 64 bits, where the value is only a double); empty otherwise.
  std::string IdNumberText;
};

// Throws EMalformedMessage when the text is no JSON.
TPageMessage ParsePageMessage(std::string_view text);

} // namespace pellion
