#pragma once
// What the serial, TCP and Bluetooth links read from a page's request and its follow-ups, apart
// from any port, socket or bus: the handlers act on these values only. A member that is missing
// or of another JSON type gives its default.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/JsonWriter.h"
#include "platform/serial/SerialPort.h"

namespace pellion {

struct TSerialLinkParameters {
  std::string Port; // the device path
  SerialSettings Settings;
  std::string End = "\r\n"; // kept; neither reading nor writing uses it
};

// Nothing when the port is empty, the baud rate 0 or a setting out of its range.
std::optional<TSerialLinkParameters> ReadSerialLinkParameters(const Json& data);

struct TTcpLinkParameters {
  std::string Address;
  int32_t Port = 0;
  int32_t Timeout = 1000;
  int32_t ReceiveBufferSize = 8192;

  // "address:port" as the allow list is asked about it; an IPv6 address in brackets.
  std::string Endpoint() const;
};

// Nothing when the port is no TCP port (1..65535) or the address no plain host. An IPv6
// address may come in brackets; Address holds it without them.
std::optional<TTcpLinkParameters> ReadTcpLinkParameters(const Json& data);

// A plain host name or address: nothing that would make the host a URL parser or resolver sees
// differ from the host the allow list was checked for.
bool IsPlainTcpHost(const std::string& address);

struct TBTLinkParameters {
  std::string Address;
  int32_t Channel = 1;
  int32_t Timeout = 1000;
  int32_t ReceiveBufferSize = 1024;
};

// Nothing when the channel is below 0 or the address empty.
std::optional<TBTLinkParameters> ReadBTLinkParameters(const Json& data);

// A follow-up of any link: "close" ends the link and nothing else of it is done.
struct TLinkCommand {
  bool Close = false;
  // The text to write, inside the follow-up's JSON (valid while it is); empty writes nothing.
  std::string_view Data;
};

TLinkCommand ReadLinkCommand(const Json& data);

// The modem-line members of a serial follow-up: "rts" and "dtr" set in that order, then "cts"
// and "dsr" asked for. A value that is no boolean at all (array, object, null) ends them
// silently; a text that is no boolean word ends them with Failure, raised once the lines before
// it are set.
struct TSerialLineCommands {
  std::vector<std::pair<SerialLine, bool>> Settings;
  std::vector<SerialLine> Queries;
  std::optional<std::string> Failure;
};

TSerialLineCommands ReadSerialLineCommands(const Json& data);

// The name a line query's reply carries ("cts", "dsr").
const char* SerialLineName(SerialLine line);

} // namespace pellion
