#pragma once
// Where the bytes of an outgoing message come from while it is being sent, so that a large
// message (a file) is never held in memory whole: the WebSocket session asks for one piece at a
// time and sends it as a fragment of the one message.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>

namespace pellion {

class IMessageSource {
public:
  virtual ~IMessageSource() = default;
  // Fills `into` with 1..length bytes and sets `end` with the last of them; -1 when the bytes
  // cannot be had (the message can then not be finished, and the session ends). Never 0 without
  // `end`.
  virtual ssize_t Read(uint8_t* into, size_t length, bool& end) = 0;
};

} // namespace pellion
