#pragma once
// A page's text message taken apart in one pass: the envelope and, inside it, the JSON text that
// its "data" string holds, decoded and parsed as the outer text is read. A device link's payload
// is therefore read and copied once, not once for the envelope and again for the data text.
// Read by platform/JsonReader: what nlohmann's parser makes of the two texts, within the nesting
// limit and one parse budget for the whole message; no I/O.

#include <cstddef>
#include <string>
#include <string_view>

#include "platform/AgentException.h"
#include "platform/InputLimits.h"
#include "platform/JsonReader.h"
#include "platform/JsonWriter.h"
#include "platform/MemoryBudget.h"

namespace pellion {

// A message that is not JSON at all: the connection is closed.
PELLION_EXCEPTION(EMalformedMessage, EAgent);

// A message refused by a budget: its own parse budget, or the agent's memory. Answered to the
// page, by the id when it was read before the refusal.
class EMessageOverBudget : public EMalformedMessage {
public:
  EMessageOverBudget(const std::string& message, std::string id, bool idRead)
      : EMalformedMessage(message), Id(std::move(id)), IdRead(idRead) {}
  const char* ClassName() const override { return "EMessageOverBudget"; }
  std::string Id;
  bool IdRead;
};

struct TPageMessage {
  TPageMessage() = default;
  TPageMessage(TPageMessage&&) = default;
  TPageMessage& operator=(TPageMessage&&) = default;
  // Takes the values apart without allocating: also safe while a failed allocation unwinds.
  ~TPageMessage();

  // What the parse charged to the agent's memory budget; given back after the values.
  TMemoryCharge Charge;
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

// Throws EMalformedMessage when the text is no JSON, EMessageOverBudget when a budget refuses it.
// The parse's values are charged to the agent's memory budget, waiting through `wait` for room
// when one is given (else refused at once when there is none).
TPageMessage ParsePageMessage(std::string_view text, jsonread::TParseBudget::Wait wait = {});

} // namespace pellion
