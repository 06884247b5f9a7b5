/*
 * Turns a link request's JSON into checked parameters for the serial, TCP and Bluetooth handlers.
 * It also reads their follow-ups: close and data for every link, and modem lines for serial. Each
 * Read function fills defaults for missing members, then returns nothing when a check fails, so
 * the handler refuses the request before touching any device.
 */
#include "devices/links/LinkParameters.h"

#include <arpa/inet.h>

#include "core/BoolText.h"
#include "platform/net/TcpConnect.h"
#include "platform/JsonKeys.h"

namespace pellion {

namespace {

constexpr int32_t kHighestTcpPort = 65535;

bool Within(int32_t value, int32_t highest) {
  return value >= 0 && value <= highest;
}

// A member as a boolean: nothing for an array, an object or null; a text that is no boolean
// word gives its failure text.
std::optional<bool> AsBoolean(const Json& value, std::optional<std::string>& failure) {
  if (value.is_boolean())
    return value.get<bool>();
  // A number is true when it is nonzero: 0.5 gives true and 0 gives false.
  if (value.is_number())
    return value.get<double>() != 0;
  if (value.is_string()) {
    const std::string& text = value.get_ref<const std::string&>();
    if (auto flag = TextToBool(text))
      return flag;
    failure = "'" + text + "' is not a valid boolean value";
  }
  return std::nullopt;
}

// "[x]" gives x; anything else itself.
std::string BracketedInner(const std::string& address) {
  if (address.size() >= 2 && address.front() == '[' && address.back() == ']')
    return address.substr(1, address.size() - 2);
  return address;
}

bool IsIPv6Address(const std::string& text) {
  in6_addr parsed{};
  return inet_pton(AF_INET6, text.c_str(), &parsed) == 1;
}

} // namespace

std::optional<TSerialLinkParameters> ReadSerialLinkParameters(const Json& data) {
  TSerialLinkParameters parameters;
  parameters.Port = ReadJsonString(data, "port");
  parameters.End = ReadJsonString(data, "end", "\r\n");
  int32_t baudRate = ReadJsonInt(data, "baud_rate", 0);
  int32_t dataBits = ReadJsonInt(data, "data_bits", -1);
  int32_t flowControl = ReadJsonInt(data, "flow_control", -1);
  int32_t parity = ReadJsonInt(data, "parity", -1);
  int32_t stopBits = ReadJsonInt(data, "stop_bits", -1);
  // Data bits, flow control, parity and stop bits default to -1, so a missing one fails its range
  // check. The baud rate defaults to 0, which also fails.
  if (parameters.Port.empty() || baudRate == 0 || !Within(dataBits, 3) || !Within(flowControl, 2) ||
      !Within(parity, 4) || !Within(stopBits, 2))
    return std::nullopt;
  SerialSettings& settings = parameters.Settings;
  settings.baudRate = baudRate;
  // The page counts data bits down from 8: 0 gives 8 bits and 3 gives 5.
  settings.dataBits = 8 - dataBits;
  // Parity 0..4, and stop bits and flow control 0..2, are cast to their enums as they come.
  settings.parity = static_cast<SerialParity>(parity);
  settings.stopBits = static_cast<SerialStopBits>(stopBits);
  settings.flowControl = static_cast<SerialFlowControl>(flowControl);
  return parameters;
}

bool IsPlainTcpHost(const std::string& address) {
  if (address.empty())
    return false;
  // Rejects control characters, the space, DEL, and the characters that delimit a URL's user,
  // path, query, fragment or bracketed host.
  for (unsigned char c : address)
    if (c <= ' ' || c == 0x7F || c == '/' || c == '@' || c == '?' || c == '#' || c == '[' ||
        c == ']' || c == '\\')
      return false;
  return true;
}

std::string TTcpLinkParameters::Endpoint() const {
  return TcpEndpointText(Address, Port);
}

std::optional<TTcpLinkParameters> ReadTcpLinkParameters(const Json& data) {
  TTcpLinkParameters parameters;
  parameters.Port = ReadJsonInt(data, "port", 0);
  parameters.Address = ReadJsonString(data, "address");
  std::string inner = BracketedInner(parameters.Address);
  // "[::1]" becomes "::1" and passes. "[myhost]" keeps its brackets and fails IsPlainTcpHost
  // below.
  bool ipv6 = IsIPv6Address(inner);
  if (ipv6)
    parameters.Address = inner;
  parameters.Timeout = ReadJsonInt(data, "timeout", 1000);
  parameters.ReceiveBufferSize = ReadJsonInt(data, "receive_buffer_size", 8192);
  // A port beyond 65535 would be checked as itself and connected to modulo 65536.
  // A colon outside an IPv6 address would be taken for the port's.
  if (parameters.Port < 1 || parameters.Port > kHighestTcpPort ||
      !IsPlainTcpHost(parameters.Address) ||
      (!ipv6 && parameters.Address.find(':') != std::string::npos))
    return std::nullopt;
  return parameters;
}

std::optional<TBTLinkParameters> ReadBTLinkParameters(const Json& data) {
  TBTLinkParameters parameters;
  parameters.Channel = ReadJsonInt(data, "channel", 1);
  parameters.Address = ReadJsonString(data, "address");
  parameters.Timeout = ReadJsonInt(data, "timeout", 1000);
  parameters.ReceiveBufferSize = ReadJsonInt(data, "receive_buffer_size", 1024);
  // Channel 0 passes; when no channel is given it is 1.
  if (parameters.Channel < 0 || parameters.Address.empty())
    return std::nullopt;
  return parameters;
}

TLinkCommand ReadLinkCommand(const Json& data) {
  TLinkCommand command;
  command.Close = ReadJsonBool(data, "close", false);
  // A close that also carries data writes nothing. A follow-up that is no JSON object gives no
  // data.
  if (command.Close || !data.is_object())
    return command;
  auto text = data.find("data");
  // Data that is not a string, such as a number, writes nothing.
  if (text != data.end() && text->is_string())
    command.Data = text->get_ref<const std::string&>();
  return command;
}

TSerialLineCommands ReadSerialLineCommands(const Json& data) {
  TSerialLineCommands commands;
  for (auto [key, line] : {std::pair{"rts", SerialLine::Rts}, std::pair{"dtr", SerialLine::Dtr}}) {
    if (!HasJsonKey(data, key))
      continue;
    std::optional<bool> on = AsBoolean(data[key], commands.Failure);
    // A non-boolean "rts" stops before "dtr" is read and before any query is collected. Failure is
    // set only when that value was text.
    if (!on)
      return commands;
    commands.Settings.emplace_back(line, *on);
  }
  // Only a key's presence counts for a query: {"cts": false} still asks for CTS.
  for (auto [key, line] : {std::pair{"cts", SerialLine::Cts}, std::pair{"dsr", SerialLine::Dsr}})
    if (HasJsonKey(data, key))
      commands.Queries.push_back(line);
  return commands;
}

const char* SerialLineName(SerialLine line) {
  switch (line) {
  case SerialLine::Rts:
    return "rts";
  case SerialLine::Dtr:
    return "dtr";
  case SerialLine::Cts:
    return "cts";
  // Any line other than the three above is named "dsr".
  default:
    return "dsr";
  }
}

} // namespace pellion
