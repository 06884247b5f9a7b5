// A page's "data" of a serial, TCP or Bluetooth link request and of its follow-ups: the three
// requests' parameters, the write and close commands, the serial modem-line commands, and the
// bytes a write sends and a data reply carries. Nothing here may raise; what is accepted lies
// within the documented ranges, and a TCP endpoint is asked about as the host and port that
// would be connected to.
#include <arpa/inet.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "FuzzSupport.h"
#include "devices/links/LinkParameters.h"
#include "platform/ReceiveBuffer.h"
#include "platform/Text.h"
#include "server/SiteLists.h"

namespace {

using pellion::fuzz::Require;

void CheckSerial(const pellion::Json& data) {
  auto parameters = pellion::ReadSerialLinkParameters(data);
  if (!parameters)
    return;
  const pellion::SerialSettings& s = parameters->Settings;
  Require(!parameters->Port.empty(), "serial: a port");
  Require(s.baudRate != 0, "serial: a baud rate");
  Require(s.dataBits >= 5 && s.dataBits <= 8, "serial: 5..8 data bits");
  Require(s.parity >= pellion::SerialParity::None && s.parity <= pellion::SerialParity::Space,
          "serial: a parity");
  Require(s.stopBits >= pellion::SerialStopBits::One && s.stopBits <= pellion::SerialStopBits::Two,
          "serial: stop bits");
  Require(s.flowControl >= pellion::SerialFlowControl::None &&
              s.flowControl <= pellion::SerialFlowControl::Hardware,
          "serial: a flow control");
}

void CheckTcp(const pellion::Json& data) {
  auto parameters = pellion::ReadTcpLinkParameters(data);
  if (!parameters)
    return;
  Require(parameters->Port >= 1 && parameters->Port <= 65535, "tcp: a port of 1..65535");
  Require(pellion::IsPlainTcpHost(parameters->Address), "tcp: a plain host");
  int32_t size = pellion::ClampReceiveBufferSize(parameters->ReceiveBufferSize);
  Require(size >= 1 && size <= pellion::kMaxReceiveBufferSize,
          "tcp: a receive size within its bounds");
  // The allow list decides by what it parses out of the endpoint: either nothing (never
  // allowed) or exactly the host and port the client connects to.
  std::string endpoint = parameters->Endpoint();
  auto site = pellion::ParseSiteAddress(endpoint);
  // Only an IPv6 address has a colon (the endpoint then writes it in brackets).
  in6_addr binary{};
  if (parameters->Address.find(':') != std::string::npos)
    Require(inet_pton(AF_INET6, parameters->Address.c_str(), &binary) == 1,
            "tcp: an address with a colon is an IPv6 address");
  Require(site && site->host == parameters->Address &&
              site->port == static_cast<unsigned>(parameters->Port),
          "tcp: the endpoint asked about is the one connected to");
}

void CheckBluetooth(const pellion::Json& data) {
  auto parameters = pellion::ReadBTLinkParameters(data);
  if (!parameters)
    return;
  Require(parameters->Channel >= 0, "bt: a channel of 0 or more");
  Require(!parameters->Address.empty(), "bt: an address");
  pellion::SiteCandidates(parameters->Address);
}

void CheckCommands(const pellion::Json& data) {
  pellion::TLinkCommand command = pellion::ReadLinkCommand(data);
  Require(!command.Close || command.Data.empty(), "a close writes nothing");
  pellion::TSerialLineCommands lines = pellion::ReadSerialLineCommands(data);
  Require(lines.Settings.size() <= 2 && lines.Queries.size() <= 2, "at most two lines each");
  Require(!lines.Failure || lines.Queries.empty(), "a failure asks no line");
  // A serial write: one byte per code point at most.
  std::string bytes = pellion::Utf8ToLatin1(command.Data);
  Require(bytes.size() <= command.Data.size(), "a write is no longer than its text");
}

// Bytes a device sends reach the page as text, and the page's text of them writes them back.
void CheckReceived(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  std::string text = pellion::Latin1ToUtf8(bytes);
  Require(pellion::IsValidUtf8(text), "a data reply is valid UTF-8");
  Require(pellion::Utf8ToLatin1(text) == bytes, "received bytes written back are the same");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  CheckReceived(data, size);
  pellion::Json request = pellion::fuzz::ParsePageJson(data, size);
  if (request.is_discarded())
    return 0;
  CheckSerial(request);
  CheckTcp(request);
  CheckBluetooth(request);
  CheckCommands(request);
  return 0;
}
