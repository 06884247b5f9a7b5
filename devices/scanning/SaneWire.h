#pragma once
// The messages between the agent and its scanner host, the child process that alone calls the
// scanner library (backends cancel their own threads, and a thread cancelled that way can die
// holding a lock of the C library; a crashing vendor backend takes only its host down). A
// message is a 32-bit length and that many bytes: a request starts with its operation code,
// a reply holds the call's results in the order the operation lists them. Numbers are 32-bit
// in the machine's byte order (both ends are one machine), texts and byte strings a 32-bit
// length and their bytes. Both ends take messages out of what they read with SaneWireFramer
// and send one with SaneWireSend; nothing else here does I/O.

#include <sane/sane.h>

#include <csignal>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/AgentException.h"
#include "platform/InputLimits.h"

namespace pellion {

// A message that cannot be what the other end sent (cut short, too long, unknown).
PELLION_EXCEPTION(ESaneWire, EAgent);

// Operations, and what their request and reply carry.
enum class ESaneOp : uint8_t {
  Init = 1,            // -> status, then the text of every status 0..kSaneStatusTexts-1
  GetDevices,          // local-only flag -> status, count, then name, vendor, model, type each
  Open,                // device name -> status, handle
  Close,               // handle -> nothing
  GetOptionDescriptor, // handle, index -> present flag, then the descriptor (SaneWriteOption)
  ControlOption,       // handle, index, action, value bytes -> status, info, value bytes
  GetParameters, // handle -> status, format, last frame, bytes/line, pixels/line, lines, depth
  Start,         // handle -> status
  Read,          // handle, most bytes -> status of the last call, the bytes
  Cancel,        // handle -> nothing
  Exit,          // -> nothing; the host ends after its reply
};

// Sent by the agent to the host to cancel the device that is starting or reading, at once:
// the library allows sane_cancel in a signal handler.
constexpr int kSaneCancelSignal = SIGUSR1;

// The statuses whose texts the host hands over at Init (GOOD .. HW_LOCKED).
constexpr int kSaneStatusTexts = 14;

class SaneWireWriter {
public:
  SaneWireWriter& U8(uint8_t value);
  SaneWireWriter& I32(int32_t value);
  SaneWireWriter& Text(std::string_view text); // also byte strings
  SaneWireWriter& Op(ESaneOp op) { return U8(static_cast<uint8_t>(op)); }
  // The message with its length in front.
  std::string Message() const;

private:
  std::string body_;
};

class SaneWireReader {
public:
  // Reads the body of one message (its length already taken off).
  explicit SaneWireReader(std::string_view body) : body_(body) {}
  uint8_t U8();
  int32_t I32();
  std::string_view Text();
  ESaneOp Op();
  // A status as the library's type can hold it: a value beyond the library's statuses (a
  // backend's own) is an I/O error.
  SANE_Status Status();
  bool AtEnd() const { return at_ == body_.size(); }

private:
  std::string_view Take(size_t size);
  std::string_view body_;
  size_t at_ = 0;
};

// Takes the messages out of the bytes that come on the socket, in any split.
class SaneWireFramer {
public:
  explicit SaneWireFramer(uint32_t maxLength = kSaneWireMaxMessage) : maxLength_(maxLength) {}
  void Feed(std::string_view bytes);
  // The body of the next whole message, when one has come. Raises ESaneWire for a length
  // beyond the maximum.
  bool Next(std::string& body);
  // No byte of a further message has come.
  bool Empty() const { return at_ == buffer_.size(); }

private:
  uint32_t maxLength_;
  std::string buffer_;
  size_t at_ = 0; // where the next message starts
};

// A descriptor with the storage its pointers point into: neither copied nor moved, which
// would leave them pointing into the old storage.
struct SaneWireOption {
  SaneWireOption() = default;
  SaneWireOption(const SaneWireOption&) = delete;
  SaneWireOption& operator=(const SaneWireOption&) = delete;

  SANE_Option_Descriptor descriptor{};
  std::string name, title, desc;
  SANE_Range range{};
  std::vector<SANE_Word> words;
  std::vector<std::string> strings;
  std::vector<SANE_String_Const> stringList;
};

// A request as the host takes it apart: the fields its operation carries (the others stay 0).
struct SaneWireRequest {
  ESaneOp op{};
  int32_t handle = 0;
  int32_t index = 0;      // GetOptionDescriptor, ControlOption
  SANE_Action action{};   // ControlOption
  int32_t most = 0;       // Read
  bool localOnly = false; // GetDevices
  std::string_view text;  // Open: the device name; ControlOption: the value bytes
};
// Raises ESaneWire for a request that does not hold together.
SaneWireRequest SaneReadRequest(SaneWireReader& reader);

struct TSaneDeviceInfo {
  std::string name, vendor, model, type;
};

// The replies as the host writes them, from the library's results.
// `statusTexts`: the library's text of every status 0..kSaneStatusTexts-1.
void SaneWriteInitReply(SaneWireWriter& reply, SANE_Status status,
                        const std::vector<std::string>& statusTexts);
// `list` may be null only when the status is not GOOD.
void SaneWriteDevicesReply(SaneWireWriter& reply, SANE_Status status, const SANE_Device** list);
void SaneWriteParametersReply(SaneWireWriter& reply, SANE_Status status,
                              const SANE_Parameters& parameters);

// The replies as the agent takes them apart, each with the status of its call. Raise
// ESaneWire for a reply that does not hold together.
SANE_Status SaneReadInitReply(SaneWireReader& reply, std::vector<std::string>& statusTexts);
SANE_Status SaneReadDevicesReply(SaneWireReader& reply, std::vector<TSaneDeviceInfo>& devices);
SANE_Status SaneReadParametersReply(SaneWireReader& reply, SANE_Parameters& parameters);

// Sends all of `bytes` on the socket `fd`; false when the other end has gone.
bool SaneWireSend(int fd, std::string_view bytes);

void SaneWriteOption(SaneWireWriter& writer, const SANE_Option_Descriptor& option);
// Raises ESaneWire for a descriptor that does not hold together (a type, unit or constraint
// the library does not have, a list too long or cut short).
void SaneReadOption(SaneWireReader& reader, SaneWireOption& option);

} // namespace pellion
